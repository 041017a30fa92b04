// The HTTP client against a server on 127.0.0.1: each request's own
// redirects, bounds and time limits, and the proxy from the environment.
#include "http_client.hpp"

#include "test_common.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace br {
namespace {

using br::test::wait_until;

// A real HTTP server on a port the system picks, run by its own thread for the length of one test.
// NO_PROXY is set while it lives, so that a proxy in the tester's environment does not take the
// requests meant for 127.0.0.1.
struct Server {
    httplib::Server http;
    int port = 0;
    std::thread thread;
    // Handlers that hold their answer wait for this.
    std::promise<void> release;
    // Made from `release`, so it must be declared after it. A shared future lets several handlers
    // wait on the one promise, and once that is set a later wait returns at once.
    std::shared_future<void> released = release.get_future().share();

    // The routes are in place before the thread starts to listen. httplib tries them in the order
    // they were added, so the catch-all pattern has to come last or it would answer for the
    // others.
    Server() {
        http.set_keep_alive_max_count(1);
        // /hop/N sends the client to /hop/N-1; /hop/0 answers.
        http.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            // /hop/3 costs three redirects (to 2, 1 and 0) and then one plain answer, so N is the
            // number of redirects a client must be willing to follow.
            int n = std::stoi(req.matches[1]);
            if (n == 0) return res.set_content("arrived", "text/plain");
            res.set_redirect(url("/hop/" + std::to_string(n - 1)), 302);
        });
        http.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/hostname", 302);
        });
        http.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such thing", "text/plain");
        });
        http.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100000, 'a'), "text/plain");
        });
        http.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(
                req.get_header_value("Content-Type") + "|" + req.get_header_value("X-Extra") + "|" + req.body,
                "text/plain");
        });
        http.Get("/head-held", [this](const httplib::Request&, httplib::Response& res) {
            released.wait();
            res.set_content("late", "text/plain");
        });
        http.Get("/body-held", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
                // The first call has offset 0 and sends its five bytes at once, so the client gets
                // the head and the start of a body. The next call has offset 5 and blocks until
                // the release, which keeps the body open for as long as the test needs.
                if (offset > 0) released.wait();
                sink.write("first", 5);
                if (offset > 0) sink.done();
                return true;
            });
        });
        // As a proxy it is asked for the whole address.
        http.Get(R"(.*)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("proxied " + req.target, "text/plain");
        });
        // Binding comes before the thread starts, so `port` is set by the time a handler or a test
        // builds an address with url().
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        wait_until([this] { return http.is_running(); });
        ::setenv("NO_PROXY", "127.0.0.1", 1);
    }
    // The release must come first: a handler still waiting on `released` would keep the listening
    // thread from ending, and join() would never return.
    ~Server() {
        release.set_value();
        http.stop();
        thread.join();
        ::unsetenv("NO_PROXY");
    }
    // An empty path gives the bare origin, which the proxy test uses as the proxy's address.
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// The request keeps a reference to `body`, which must outlive the send. Pieces are appended and
// nothing is cleared, so a body used for several requests holds what came from each of them.
HttpRequest collect(const std::string& url, std::string& body) {
    HttpRequest r;
    r.url = url;
    r.on_chunk = [&body](std::string_view chunk) -> std::optional<std::string> {
        body.append(chunk);
        return std::nullopt;
    };
    return r;
}

// With a limit of 3, /hop/3 arrives and /hop/4 fails on its fourth redirect. The https-only case
// still sends its first request over http, since `protocols` binds only the redirects. When
// redirects are not followed, the 302 is itself the final response and counts as Done.
TEST(HttpClient, RedirectsAreEachRequestsOwn) {
    Server server;
    struct Case {
        const char* name;
        std::string path;
        HttpRedirects redirects;
        HttpOutcome outcome;
        HttpFailure failure;
        long status;
    } cases[] = {
        {"within the limit", "/hop/3", {true, 3, "http,https"}, HttpOutcome::Done, HttpFailure::None, 200},
        {"one past the limit",
         "/hop/4",
         {true, 3, "http,https"},
         HttpOutcome::Unreached,
         HttpFailure::TooManyRedirects,
         0},
        {"twenty for the catalogue", "/hop/20", {true, 20, "http,https"}, HttpOutcome::Done, HttpFailure::None, 200},
        {"not followed", "/hop/1", {false, 10, "http,https"}, HttpOutcome::Done, HttpFailure::None, 302},
        {"to https only", "/hop/1", {true, 5, "https"}, HttpOutcome::Unreached, HttpFailure::UnsupportedProtocol, 0},
        {"never to a file",
         "/to-file",
         {true, 10, "http,https"},
         HttpOutcome::Unreached,
         HttpFailure::UnsupportedProtocol,
         0},
    };
    HttpClient client;
    for (const auto& c : cases) {
        std::string body;
        HttpRequest r = collect(server.url(c.path), body);
        r.redirects = c.redirects;
        HttpResult got = client.send(r);
        EXPECT_EQ(c.outcome, got.outcome) << c.name << ": " << got.error;
        EXPECT_EQ(c.failure, got.failure) << c.name << ": " << got.error;
        // A zero in the table means that the status is not checked for that case.
        if (c.status) {
            EXPECT_EQ(c.status, got.status) << c.name;
        }
        if (c.status == 200) {
            EXPECT_EQ("arrived", body) << c.name;
        }
    }
}

TEST(HttpClient, BoundsAndCallbacksEndTheBody) {
    Server server;
    HttpClient client;
    // Shared by the requests below. The first of them must leave it empty, which shows that a
    // declined body never reaches on_chunk.
    std::string body;

    HttpRequest declined = collect(server.url("/missing"), body);
    declined.on_response = [](long status, std::optional<std::uint64_t> length) {
        return status == 200 && length.has_value();
    };
    HttpResult got = client.send(declined);
    EXPECT_EQ(HttpOutcome::Stopped, got.outcome);
    EXPECT_EQ(HttpFailure::Declined, got.failure);
    EXPECT_EQ(404, got.status);
    EXPECT_EQ("", body);

    HttpRequest small = collect(server.url("/text"), body);
    // One byte less than the 100000 that /text sends, so the bound is tested at its edge.
    small.max_body = 99999;
    got = client.send(small);
    EXPECT_EQ(HttpOutcome::BodyFailed, got.outcome);
    EXPECT_EQ(HttpFailure::TooLarge, got.failure);
    EXPECT_EQ("the body is longer than 99999 bytes", got.error);

    HttpRequest refused = collect(server.url("/text"), body);
    // Replaces the callback that collect() set. The text it returns must come back unchanged as
    // the result's error.
    refused.on_chunk = [](std::string_view) -> std::optional<std::string> { return "no room"; };
    got = client.send(refused);
    EXPECT_EQ(HttpOutcome::Refused, got.outcome);
    EXPECT_EQ("no room", got.error);

    // A decoded body outgrows the coded length its head announces, and is
    // still whole.
    for (bool decompress : {false, true}) {
        // The bounded request above may have left pieces here, and the first pass leaves a whole
        // body, so each pass has to start from empty for the size to mean anything.
        body.clear();
        HttpRequest text = collect(server.url("/text"), body);
        text.decompress = decompress;
        got = client.send(text);
        EXPECT_EQ(HttpOutcome::Done, got.outcome) << decompress << ": " << got.error;
        EXPECT_EQ(100000u, body.size()) << decompress;
    }
}

// The server echoes the content type, the extra header and the body, joined by bars. The form must
// arrive byte for byte: the plus sign in b=x+y is neither decoded nor escaped again.
TEST(HttpClient, PostsTheFormWithTheHeaders) {
    Server server;
    std::string body;
    HttpRequest post = collect(server.url("/echo"), body);
    post.form = "a=1&b=x+y";
    post.headers = {"Content-Type: application/x-www-form-urlencoded", "X-Extra: yes"};
    HttpResult got = HttpClient().send(post);
    EXPECT_EQ(HttpOutcome::Done, got.outcome) << got.error;
    EXPECT_EQ("application/x-www-form-urlencoded|yes|a=1&b=x+y", body);
}

// The server holds its answers until it is destroyed, after the last check, so neither request can
// finish by being quick; only the 200 ms limits can end them.
TEST(HttpClient, TheHeadAndTheBodyHaveTheirOwnTimeLimits) {
    Server server;
    HttpClient client;
    std::string body;
    HttpRequest head = collect(server.url("/head-held"), body);
    head.head_limit = std::chrono::milliseconds(200);
    HttpResult got = client.send(head);
    EXPECT_EQ(HttpFailure::HeadLate, got.failure) << got.error;
    EXPECT_EQ(HttpOutcome::Unreached, got.outcome);

    HttpRequest rest = collect(server.url("/body-held"), body);
    // Far longer than the test takes, so a failure here can only be laid to the body's limit,
    // which starts counting once the head is in.
    rest.head_limit = std::chrono::seconds(60);
    rest.body_limit = std::chrono::milliseconds(200);
    got = client.send(rest);
    EXPECT_EQ(HttpFailure::BodyLate, got.failure) << got.error;
    EXPECT_EQ(HttpOutcome::BodyFailed, got.outcome);
    EXPECT_EQ("first", body.substr(0, 5));
}

// Names under .invalid are reserved and never resolve, so an answer can only have come by way of
// the proxy. The server's catch-all route echoes the request target, which shows that the full
// address was sent and not just the path.
TEST(HttpClient, TakesTheProxyFromTheEnvironment) {
    Server server;
    ::setenv("http_proxy", server.url("").c_str(), 1);
    ::unsetenv("NO_PROXY");
    std::string body;
    // The proxy is asked for the whole address; the name is never looked up here.
    HttpResult got = HttpClient().send(collect("http://catalogue.invalid/engines.json", body));
    ::unsetenv("http_proxy");
    EXPECT_EQ(HttpOutcome::Done, got.outcome) << got.error;
    EXPECT_EQ("proxied http://catalogue.invalid/engines.json", body);
}

TEST(HttpClient, StatusTextsAndAddresses) {
    struct Case {
        long code;
        const char* text;
    } cases[] = {
        {200, "200 OK"},           {207, "207 Multi-Status"},          {404, "404 Not Found"},
        {418, "418 I'm a teapot"}, {599, "599 <unknown status code>"}, {99, "099 <unknown status code>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, status_text(c.code)) << c.code;
    EXPECT_EQ(std::nullopt, url_syntax_error("http://127.0.0.1:9/x"));
    for (const char* bad : {"", "not a url", "http://", "127.0.0.1/x"})
        EXPECT_TRUE(url_syntax_error(bad).has_value()) << bad;
}

}  // namespace
}  // namespace br
