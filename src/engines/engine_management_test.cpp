// Engine management against a catalogue and archives served on 127.0.0.1:
// the versions' order, the two documents, the archive reader, installs,
// removals and the engines folder's move.
#include "archive.hpp"
#include "catalogue.hpp"
#include "engine_process.hpp"
#include "engines_test_support.hpp"
#include "fetch.hpp"
#include "manage.hpp"
#include "zip_writer.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

namespace br::engine::testing {
namespace {

namespace fs = std::filesystem;
using br::test::read_file;

// EVP_Digest sets n to 32 for SHA-256, so the result has 64 lower-case hex digits.
std::string sha256_hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    std::string out;
    // Two hex digits and the terminating zero that snprintf writes.
    char buf[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", md[i]);
        out += buf;
    }
    return out;
}

// An HTTP server on 127.0.0.1, port chosen by the system, whose routes the
// test sets; the two addresses' variables point at it.
struct Server {
    httplib::Server http;
    int port = 0;
    std::thread thread;
    // The port is bound before the thread starts, so url() is right as soon as the constructor is
    // done. NO_PROXY keeps a proxy set in the environment from taking the requests meant for
    // 127.0.0.1.
    Server() {
        // One request per connection, so that stopping never waits on an idle one.
        http.set_keep_alive_max_count(1);
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        // Waits for the listening loop, so that a very short test does not reach stop() before the
        // loop has begun.
        wait_until([this] { return http.is_running(); });
        ::setenv("NO_PROXY", "127.0.0.1", 1);
        ::setenv("BR_ENGINE_CATALOGUE_URL", url("/catalogue.json").c_str(), 1);
        ::setenv("BR_APP_RELEASES_URL", url("/download/releases.json").c_str(), 1);
    }
    // listen_after_bind() returns once the server is stopped, so stop() has to come before join().
    // The variables are cleared so that a later test does not inherit the address of a closed
    // port.
    ~Server() {
        http.stop();
        thread.join();
        ::unsetenv("BR_ENGINE_CATALOGUE_URL");
        ::unsetenv("BR_APP_RELEASES_URL");
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    // The handler owns the body, so callers may pass a temporary, and repeated requests get the
    // same bytes.
    void serve(const std::string& path, std::string body, int status = 200) {
        http.Get(path, [body = std::move(body), status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/octet-stream");
        });
    }
    // The body in 64 KiB pieces; chunked leaves out the length.
    void serve_in_chunks(const std::string& path, std::string body, bool chunked) {
        // httplib calls the content provider after the handler has returned. The shared pointer
        // keeps the body alive until then and saves a copy of it for each request.
        auto data = std::make_shared<std::string>(std::move(body));
        http.Get(path, [data, chunked](const httplib::Request&, httplib::Response& res) {
            auto piece = [data](std::size_t offset, httplib::DataSink& sink) {
                // The last piece is shorter when the size is no multiple of 65536. A body of
                // 2621440 bytes goes out in exactly 40 pieces.
                std::size_t n = std::min<std::size_t>(65536, data->size() - offset);
                sink.write(data->data() + offset, n);
                // Returning false tells httplib to give the answer up. That happens here when the
                // final piece has been written to a connection that no longer takes data.
                if (offset + n == data->size() && !sink.is_writable()) return false;
                return true;
            };
            if (chunked)
                res.set_chunked_content_provider("application/zip",
                                                 [data, piece](std::size_t offset, httplib::DataSink& sink) {
                                                     // Without a length the client learns of the end from
                                                     // the closing chunk, which done() sends. The
                                                     // provider is called again after the last piece,
                                                     // with the offset at the body's size.
                                                     if (offset >= data->size()) {
                                                         sink.done();
                                                         return true;
                                                     }
                                                     return piece(offset, sink);
                                                 });
            else
                res.set_content_provider(
                    data->size(), "application/zip",
                    [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) { return piece(offset, sink); });
        });
    }
};

// A server on 127.0.0.1 that keeps each connection open for more requests
// and writes the answers the test gives byte for byte, their framing
// included. After the answer marked as overlong, the next request on that
// connection first gets the surplus: the bytes past the answer's length that
// a client reusing the connection would read as the start of its answer.
struct RawServer {
    int listener = -1;
    // Stays 0 when the socket cannot be bound or listened on; a test asserts on it before using
    // the server.
    int port = 0;
    std::thread acceptor;
    // Held around answers, connections and handlers while threads run. The two overlong members
    // are set by the test without it, so they must be set before the first request arrives.
    std::mutex mutex;
    std::map<std::string, std::string> answers;
    std::string overlong_path, surplus;
    std::vector<int> connections;
    std::vector<std::thread> handlers;

    // Binds to port 0 so that the system picks a free port, then asks getsockname which one it
    // was. One thread accepts connections, and each connection gets a handler thread of its own.
    RawServer() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // On this early return no acceptor thread exists, which is why the destructor asks
        // joinable() first.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener, 16) != 0) return;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        acceptor = std::thread([this] {
            while (true) {
                int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                // The destructor shuts the listener down, which makes accept4 fail; that is how
                // this thread ends.
                if (fd < 0) return;
                std::lock_guard lock(mutex);
                connections.push_back(fd);
                handlers.emplace_back([this, fd] { handle(fd); });
            }
        });
    }
    ~RawServer() {
        ::shutdown(listener, SHUT_RDWR);
        // Once the acceptor is joined, no connection or handler can be added, so the loops below
        // walk the vectors without the lock.
        if (acceptor.joinable()) acceptor.join();
        // The shutdown wakes a handler blocked in recv, which then sees the end of input and
        // returns. The descriptors are closed only after the joins, so a number cannot be reused
        // by another socket while a handler still reads from it.
        for (int fd : connections) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : handlers) t.join();
        for (int fd : connections) ::close(fd);
        ::close(listener);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    // The length given here is the body's true size. The surplus is not part of the answer;
    // handle() sends it later.
    void answer(const std::string& path, const std::string& body) {
        std::lock_guard lock(mutex);
        answers[path] = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // Serves one connection until the client closes it. Bytes gather in one buffer until a blank
    // line ends a request head; the head is cut off, its path looked up, and the stored answer
    // sent. Requests are taken to have no body, which holds for the GETs made here.
    void handle(int fd) {
        std::string in, pending;
        char buf[4096];
        while (true) {
            // The buffer is searched before more is read, so a second request that came in with
            // the first is answered without waiting for new bytes.
            const auto end = in.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                in.append(buf, std::size_t(n));
                continue;
            }
            const std::string head = in.substr(0, end);
            in.erase(0, end + 4);
            // For "GET /bep.zip HTTP/1.1" the path starts at 4, after the first space, and ends at
            // the second space.
            const auto from = head.find(' ') + 1;
            const std::string path = head.substr(from, head.find(' ', from) - from);
            // A surplus kept from the previous request goes out ahead of this answer. A client
            // that reuses the connection therefore reads it where it expects a status line.
            std::string out = pending;
            pending.clear();
            {
                std::lock_guard lock(mutex);
                auto it = answers.find(path);
                out += it != answers.end() ? it->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                // Stored for the request after this one, so pending has to be cleared before this
                // point and not after it.
                if (path == overlong_path) pending = surplus;
            }
            for (std::size_t at = 0; at < out.size();) {
                // send may take fewer bytes than offered, so the loop goes on from where it
                // stopped. MSG_NOSIGNAL turns a closed peer into an error return; a SIGPIPE would
                // end the whole test process.
                const ssize_t n = ::send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
                if (n <= 0) return;
                at += std::size_t(n);
            }
        }
    }
};

// One release as the catalogue lists it. The default platform is the one the tests run on, so a
// release is offered here unless a test names another.
Json release_json(const std::string& version, const std::string& url, const std::string& sha, std::uint64_t size,
                  const std::string& command = "bin/engine", const std::string& platform = PLATFORM) {
    return Json{{"version", version}, {"platform", platform},  {"url", url},    {"sha256", sha}, {"sizeBytes", size},
                {"command", command}, {"args", Json::array()}, {"instances", 1}};
}

// Wraps the releases in a whole document with a single engine. Releases are not checked here, so a
// test can pass in values that the reader is to refuse.
std::string catalogue_json(const Json& releases, const std::string& id = "bep") {
    Json engine = {{"id", id},
                   {"name", "Test engine"},
                   {"description", "d"},
                   {"licence", "GPL-3.0"},
                   {"sourceUrl", "https://example.invalid/src"},
                   {"releases", releases}};
    return Json{{"schemaVersion", 1}, {"engines", Json::array({engine})}}.dump();
}

// ---- versions

TEST(VersionOrder, OrdersReleasesAndRefusesLooseVersions) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Numbers compare by value, so 1.10.0 is above 1.9.9. A pre-release is below its release, a
    // longer one above its own beginning, and a word above a number. Build parts count too, which
    // goes beyond SemVer precedence: none is below some, and +01 is above +1.
    for (const Case& c : std::initializer_list<Case>{{"1.10.0", "1.9.9", 1},
                                                     {"1.2.0", "1.10.0", -1},
                                                     {"1.0.0-rc.1", "1.0.0", -1},
                                                     {"1.0.0-alpha", "1.0.0-alpha.1", -1},
                                                     {"1.0.0-2", "1.0.0-10", -1},
                                                     {"1.0.0-beta", "1.0.0-10", 1},
                                                     {"1.0.0+a", "1.0.0+b", -1},
                                                     {"1.0.0+01", "1.0.0+1", 1},
                                                     {"1.0.0", "1.0.0+a", -1},
                                                     {"2.0.0", "2.0.0", 0}}) {
        auto a = parse_version(c.a), b = parse_version(c.b);
        ASSERT_TRUE(a.ok()) << c.a;
        ASSERT_TRUE(b.ok()) << c.b;
        int got = version_order(a.value(), b.value());
        // Reduces the result to its sign, so version_order may return any positive or negative
        // number: 5 becomes 1 and -3 becomes -1.
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(a.value().text(), c.a);
    }
    // A leading zero is refused in the three numbers and in a numeric pre-release part, while the
    // list above accepts it in a build part. White space at either end is refused and not trimmed.
    for (const char* bad : {"v1.0.0", "1.0", "01.0.0", "1.0.0-01", " 1.0.0", "1.0.0 ", "1..0", "", "1.0.0-", "1.2.3.4"})
        EXPECT_FALSE(parse_version(bad).ok()) << bad;
}

// ---- the catalogue and the release list

TEST(Catalogue, FetchRefusesBadDocumentsWithTheirTexts) {
    Server server;
    // The expected texts name /catalogue.json, while each case is served under its own name; the
    // loop below puts the case's address in its place.
    const std::string at = "the engine catalogue at " + server.url("/catalogue.json");
    struct Case {
        std::string name;
        std::string body;
        int status;
        std::string error;  // a beginning of the text; empty for success
    };
    // An engine without any release is still a valid document.
    const std::string good = catalogue_json(Json::array());
    // An installed engine may keep at most 64 processes; a release is held to the same bound.
    auto with_instances = [](int n) {
        // "u" and "s" are no address and no digest. Reading a catalogue does not look into them,
        // as the case with 64 instances shows by succeeding.
        Json r = release_json("1.0.0", "u", "s", 0);
        r["instances"] = n;
        return catalogue_json(Json::array({r}));
    };
    // The shape is read before the version is judged: version 7 with an engines list gets the
    // version text, but version 2 without one is reported as a missing field. The 13 characters
    // replaced in the fraction case are "sizeBytes":0 with its quotes. The oversized body is a
    // single byte past the limit.
    std::vector<Case> cases = {
        {"good", good, 200, ""},
        {"instances_64", with_instances(64), 200, ""},
        {"instances_100", with_instances(100), 200,
         at + " is invalid: invalid value: integer `100`, expected at most 64 instances"},
        {"bom", "\xEF\xBB\xBF" + good, 200, at + " is invalid: "},
        {"duplicate", R"({"schemaVersion":1,"schemaVersion":1,"engines":[]})", 200,
         at + " is invalid: duplicate field"},
        {"fraction",
         catalogue_json(Json::array({release_json("1.0.0", "u", "s", 0)}))
             .replace(catalogue_json(Json::array({release_json("1.0.0", "u", "s", 0)})).find("\"sizeBytes\":0"), 13,
                      "\"sizeBytes\":1.5"),
         200, at + " is invalid: "},
        {"schema0", R"({"schemaVersion":0,"engines":[]})", 200,
         "the engine catalogue is schema version 0, older than the version 1 this app reads."},
        {"schema7", R"({"schemaVersion":7,"engines":[]})", 200,
         "the engine catalogue is schema version 7; this app reads version 1. Update Brindlemar to install engines."},
        {"schema2_other_shape", R"({"schemaVersion":2,"items":[]})", 200, at + " is invalid: missing field"},
        {"not_found", "", 404, at + " answered HTTP 404 Not Found"},
        {"too_big", std::string(MAX_DOCUMENT_BYTES + 1, ' '), 200, "cannot read " + at + ": "},
    };
    for (const auto& c : cases) server.serve("/" + c.name, c.body, c.status);
    server.http.Get(
        "/moved", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(server.url("/good"), 302); });
    for (const auto& c : cases) {
        const std::string url = server.url("/" + c.name);
        auto got = fetch_catalogue(url);
        std::string expected = c.error;
        auto pos = expected.find(server.url("/catalogue.json"));
        // Texts that hold no address, such as those about the schema version, are compared as they
        // stand.
        if (pos != std::string::npos) expected.replace(pos, server.url("/catalogue.json").size(), url);
        if (expected.empty()) {
            EXPECT_TRUE(got.ok()) << c.name << ": " << error_text(got);
        } else {
            ASSERT_FALSE(got.ok()) << c.name;
            // Compares just the beginning, because the rest is detail text from the JSON reader or
            // the HTTP client.
            EXPECT_EQ(error_text(got).substr(0, expected.size()), expected) << c.name;
        }
    }
    EXPECT_TRUE(fetch_catalogue(server.url("/moved")).ok());
    // A body that ends before the length its answer declared is no catalogue.
    server.http.Get("/cut", [&](const httplib::Request&, httplib::Response& res) {
        // Declares 100 bytes more than are sent, then breaks off. The part that arrives is a
        // complete and valid catalogue, so the missing bytes are the one reason to refuse it.
        res.set_content_provider(good.size() + 100, "application/json",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;
                                     sink.write(good.data(), good.size());
                                     return true;
                                 });
    });
    auto cut = fetch_catalogue(server.url("/cut"));
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(error_text(cut).rfind("cannot read the engine catalogue at " + server.url("/cut") + ": ", 0), 0u);
    // The wording differs on purpose in this check: an address that gives no answer at all "cannot
    // be reached", while one that breaks off "cannot be read".
    auto unreached = fetch_catalogue("file:///etc/hostname");
    EXPECT_EQ(error_text(unreached).rfind("cannot reach the engine catalogue at file:///etc/hostname: ", 0), 0u);
}

TEST(Catalogue, EntriesTakeTheNewestReleaseForThisPlatformOnly) {
    // Builds an engine from pairs of version and platform. The size is filled with the length of
    // the version text, so "2.0.0" gets 5, a value used further down.
    auto engine = [](std::vector<std::pair<std::string, std::string>> releases) {
        CatalogueEngine e{"bep", "Test", "", "", "", {}};
        for (auto& [v, p] : releases) e.releases.push_back({v, p, "u", "s", v.size(), "e", {}, std::nullopt});
        return e;
    };
    // "1.2" has two numbers, so it cannot be parsed as a semantic version and cannot be ordered
    // against a release.
    std::vector<InstalledEngine> installed = {{"bep", "Test", "1.2", "/x", false, "broken"}};
    struct Case {
        const char* name;
        CatalogueEngine engine;
        std::vector<InstalledEngine> installed;
        Json latest_version;
        const char* status;
        std::string problem;
    };
    const std::string p = PLATFORM;
    // In the first case the newest release stands in the middle, so position does not decide. A
    // bad version for another platform is ignored, but one for this platform makes the engine
    // unavailable even beside a good release. An installed version that cannot be read counts as
    // outdated, and the latest release is still shown.
    std::vector<Case> cases = {
        {"newest", engine({{"1.2.0", p}, {"1.10.0", p}, {"1.9.9", p}}), {}, "1.10.0", "not-installed", ""},
        {"other_platform_ignored", engine({{"1.0.0", p}, {"v9", "windows-x86_64"}}), {}, "1.0.0", "not-installed", ""},
        {"unreadable_release",
         engine({{"1.0.0", p}, {"v1.0.0", p}}),
         {},
         nullptr,
         "unavailable",
         "release version v1.0.0 is not a semantic version: "},
        {"none_for_platform",
         engine({{"1.0.0", "windows-x86_64"}}),
         {},
         nullptr,
         "unavailable",
         "no release published for " + p},
        {"unreadable_installed", engine({{"1.3.0", p}}), installed, "1.3.0", "outdated",
         "installed version 1.2 could not be read ("},
    };
    for (const auto& c : cases) {
        Json e = catalogue_entry(c.engine, c.installed, PLATFORM);
        // A missing release is null on both sides; the version is looked up only when there is a
        // release to hold it.
        EXPECT_EQ(c.latest_version.is_null() ? Json() : c.latest_version,
                  e["latest"].is_null() ? Json() : e["latest"]["version"])
            << c.name;
        EXPECT_EQ(e["status"], c.status) << c.name;
        EXPECT_EQ(e["problem"].get<std::string>().substr(0, c.problem.size()), c.problem) << c.name;
    }
    // Of two equal versions the first is kept.
    CatalogueEngine twice = engine({{"2.0.0", p}, {"2.0.0", p}});
    // The two releases differ in nothing but this size: 11 for the first, 5 for the second, so the
    // size shows which one was kept.
    twice.releases[0].size_bytes = 11;
    EXPECT_EQ(catalogue_entry(twice, {}, PLATFORM)["latest"]["sizeBytes"], 11);
}

TEST(AppUpdate, ComparesTheFirstReleaseForThisPlatformAndResolvesItsLinks) {
    Server server;
    auto list = [](const Json& releases, int schema = 1) {
        return Json{{"schemaVersion", schema}, {"releases", releases}}.dump();
    };
    // The three links cover a name relative to the document, an address that leaves out the
    // scheme, and a full address.
    auto rel = [](const char* v, const char* platform = PLATFORM) {
        return Json{{"version", v},
                    {"platform", platform},
                    {"downloads", Json::array({{{"format", "deb"}, {"sizeBytes", 5}, {"url", "app.deb"}},
                                               {{"format", "appimage"}, {"sizeBytes", 6}, {"url", "//cdn.invalid/a"}},
                                               {{"format", "x"}, {"sizeBytes", 7}, {"url", "https://h.invalid/x"}}})}};
    };
    server.serve("/download/releases.json", list(Json::array({rel("1.0.0"), rel("2.0.0")})));
    // 1.5.0 lies between the two published versions. Compared with the first, 1.0.0, the app is
    // current; picking the highest, 2.0.0, would have made it outdated.
    auto status = app_update_status("1.5.0").value();
    EXPECT_EQ(status["status"], "current");
    EXPECT_EQ(status["latestVersion"], "1.0.0");
    // The relative name replaces releases.json in the document's address, the link without a
    // scheme takes over http, and the full address stays as it is.
    EXPECT_EQ(status["downloads"][0]["url"], server.url("/download/app.deb"));
    EXPECT_EQ(status["downloads"][1]["url"], "http://cdn.invalid/a");
    EXPECT_EQ(status["downloads"][2]["url"], "https://h.invalid/x");
    EXPECT_EQ(status["note"], nullptr);

    // A null release stands for a list that has nothing for this platform.
    Json loose = compare_release("0.1.31", PLATFORM, "u", nullptr);
    EXPECT_EQ(loose["status"], "unavailable");
    // "0.2" lacks its third number and cannot be ordered. The status is then outdated, and the
    // note tells why no real comparison was made.
    AppRelease short_version{"0.2", PLATFORM, {}};
    Json note = compare_release("0.1.31", PLATFORM, "u", &short_version);
    EXPECT_EQ(note["status"], "outdated");
    EXPECT_EQ(note["note"].get<std::string>().rfind("the published version 0.2 could not be read (", 0), 0u);

    // An address set with white space around it is asked for without it, its
    // links are resolved against it, and the reply shows it as it was set.
    const std::string padded = " " + server.url("/download/releases.json") + "\t\n";
    ::setenv("BR_APP_RELEASES_URL", padded.c_str(), 1);
    auto padded_status = app_update_status("1.5.0");
    ASSERT_TRUE(padded_status.ok()) << error_text(padded_status);
    EXPECT_EQ(padded_status.value()["url"], padded);
    EXPECT_EQ(padded_status.value()["downloads"][0]["url"], server.url("/download/app.deb"));

    // The list is empty but has the right shape, so the version is what gets reported.
    server.serve("/v2", list(Json::array(), 2));
    server.serve("/fail", "", 500);
    ::setenv("BR_APP_RELEASES_URL", server.url("/v2").c_str(), 1);
    EXPECT_EQ(error_text(app_update_status("1.0.0")),
              "the release list is schema version 2; this app reads version 1.");
    ::setenv("BR_APP_RELEASES_URL", server.url("/fail").c_str(), 1);
    EXPECT_EQ(error_text(app_update_status("1.0.0")),
              "the release list at " + server.url("/fail") + " answered HTTP 500 Internal Server Error");
}

// ---- archives

TEST(Archive, ConfinesEntryNames) {
    struct Case {
        const char* name;
        std::optional<std::string> path;
    };
    // Backslashes count as separators, and a leading slash or drive is dropped. ".." may go back
    // up as long as it stays within the folder: a/../b.txt ends at b.txt, while a/../../b steps
    // one level above the start and is refused. A bare slash is allowed and names the folder
    // itself.
    for (const Case& c : std::initializer_list<Case>{{"bin/engine", "bin/engine"},
                                                     {"bin\\engine", "bin/engine"},
                                                     {"/engine", "engine"},
                                                     {"C:\\bin\\e", "bin/e"},
                                                     {"a/../b.txt", "b.txt"},
                                                     {"/", ""},
                                                     {"../evil", std::nullopt},
                                                     {"a/../../b", std::nullopt}}) {
        auto got = confined_entry_path(c.name);
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.path) << c.name;
    }
    // The length is passed because a string made from the literal alone would end at the zero byte
    // and be just "a".
    EXPECT_FALSE(confined_entry_path(std::string("a\0b", 3)));
}

TEST(Archive, ExtractsKnownMethodsAndRefusesTheRest) {
    TempDir dir;
    // A long run of one letter packs very small, so the packed data can be cut short or given a
    // false size while the real content stays large.
    const std::string big(100000, 'z');
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        std::string error;  // a beginning of the text, the archive's path for {}; empty for success
        std::uint64_t progress_calls;
    };
    // 8, 93 and 12 are the zip format's numbers for deflate, Zstandard and bzip2. Progress counts
    // finished entries, folders included: the first case has four, the escaping entry is refused
    // after three good ones, and the encrypted one after one. The content is 100000 bytes, so a
    // declared 200000 is too much and a declared 1000 too little, and both are refused.
    std::vector<Case> cases = {
        {"methods", {{"bin/", ""}, {"bin/s", "stored"}, {"d", big, 8}, {"z", big, 93}}, "", 4},
        {"escape",
         {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"../evil", "x"}},
         "the archive entry ../evil would be written outside the install directory",
         3},
        {"bzip2", {{"a", "data", 12}}, "cannot read entry 0 of {}: ", 0},
        {"encrypted", {{"a", "1"}, {"b", "data", 0, true}}, "cannot read entry 1 of {}: ", 1},
        {"bad_crc", {{"a", "data", 0, false, -1, true}}, "cannot write {}/a: ", 0},
        {"bad_crc_zstd", {{"a", big, 93, false, -1, true}}, "cannot write {}/a: ", 0},
        {"bad_crc_deflate", {{"a", big, 8, false, -1, true}}, "cannot write {}/a: CRC error", 0},
        {"cut_deflate", {{"a", big, 8, false, -1, false, 10}}, "cannot write {}/a: deflate data ends early", 0},
        {"cut_zstd", {{"a", big, 93, false, -1, false, 10}}, "cannot write {}/a: Zstandard data", 0},
        {"short_deflate", {{"a", big, 8, false, 200000}}, "cannot write {}/a: Zip archive inconsistent", 0},
        {"damaged_deflate",
         {{"a", big, 8, false, -1, false, 0, "\xff\xff"}},
         "cannot write {}/a: deflate data is damaged: invalid block type",
         0},
        {"deflate_bomb", {{"a", big, 8, false, 1000}}, "cannot write {}/a: the entry holds more than", 0},
        {"zstd_bomb", {{"a", big, 93, false, 1000}}, "cannot write {}/a: the entry holds more than", 0},
    };
    for (const auto& c : cases) {
        const fs::path archive = dir.path / (std::string(c.name) + ".zip");
        const fs::path out = dir.path / c.name;
        fs::create_directories(out);
        write_file(archive, zip_archive(c.entries));
        std::uint64_t calls = 0;
        // done has to rise by one with each call, and total has to be the full number of entries
        // from the first call on.
        auto extracted = extract_archive(archive, out, [&](std::uint64_t done, std::uint64_t total) {
            ++calls;
            EXPECT_EQ(done, calls);
            EXPECT_EQ(total, c.entries.size());
        });
        std::string expected = c.error;
        // "{}/" stands for the output folder and is looked for first, since a bare "{}" stands for
        // the archive. Two characters are replaced in either case, which leaves the slash in
        // place.
        if (auto at = expected.find("{}/"); at != std::string::npos)
            expected.replace(at, 2, out.string());
        else if (auto at2 = expected.find("{}"); at2 != std::string::npos)
            expected.replace(at2, 2, archive.string());
        if (expected.empty()) {
            EXPECT_TRUE(extracted) << c.name << ": " << (extracted ? "" : extracted.error().message);
        } else {
            ASSERT_FALSE(extracted) << c.name;
            EXPECT_EQ(extracted.error().message.substr(0, expected.size()), expected) << c.name;
        }
        // Checked for refused archives too: entries before the bad one are reported, the bad one
        // is not.
        EXPECT_EQ(calls, c.progress_calls) << c.name;
    }
    EXPECT_EQ(read_file(dir.path / "methods" / "bin" / "s"), "stored");
    EXPECT_EQ(read_file(dir.path / "methods" / "d"), big);
    EXPECT_EQ(read_file(dir.path / "methods" / "z"), big);
    // The directory's name is the one written, whatever the entry's own header says.
    std::string renamed = zip_archive({{"abcdefg", "1"}});
    // A local file header is 30 bytes long and the name follows it, so this changes the first
    // entry's own name. Both names have 7 characters, so every offset in the archive still holds.
    renamed.replace(30, 7, "../evil");
    write_file(dir.path / "renamed.zip", renamed);
    fs::create_directories(dir.path / "renamed");
    EXPECT_TRUE(extract_archive(dir.path / "renamed.zip", dir.path / "renamed", {}));
    EXPECT_EQ(read_file(dir.path / "renamed" / "abcdefg"), "1");
    EXPECT_FALSE(fs::exists(dir.path / "evil"));
    write_file(dir.path / "empty.zip", "");
    auto empty = extract_archive(dir.path / "empty.zip", dir.path, {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message,
              (dir.path / "empty.zip").string() + " is not a readable zip archive: Not a zip archive");
}

// Streaming writers (libarchive, so `cmake -E tar --format=zip`) leave the
// CRC and packed size out of each entry's header and give them after its data.
TEST(Archive, ExtractsAZipALibarchiveToolMade) {
    TempDir dir;
    ASSERT_TRUE(extract_archive(BR_TEST_RELEASE_ZIP, dir.path, {}));
    // Comparing the whole program shows that entries whose sizes come after their data are
    // unpacked to the last byte.
    EXPECT_EQ(read_file(dir.path / "bin" / "engine"), read_file(kTestEngine));
    EXPECT_EQ(read_file(dir.path / "LICENSE.txt"), "GPL-3.0-or-later\n");
}

TEST(Names, CheckDirNamesAndCommandPaths) {
    // The refused names cover the empty one, the two that mean a folder itself or its parent,
    // white space, both separators and a letter outside ASCII.
    for (const char* good : {"bep", "1.0.0+build.5", "2.0.0-rc_1"}) EXPECT_TRUE(check_dir_name(good)) << good;
    for (const char* bad : {"", ".", "..", "a b", "a/b", "a\\b", "é"}) EXPECT_FALSE(check_dir_name(bad)) << bad;

    struct Case {
        const char* command;
        std::string result;  // the path, or the error text
    };
    // Repeated slashes and a "." in the middle are folded away, but a "." at the start is refused.
    // The path must also not begin with a parent step, a root or a drive. For an empty command the
    // text starts with a space, because the command printed before it is empty.
    for (const Case& c : std::initializer_list<Case>{
             {"bin/engine", "bin/engine"},
             {"bin\\engine", "bin/engine"},
             {"bin//./engine", "bin/engine"},
             {"./engine", "./engine is not a path inside the install directory (CurDir)"},
             {"../engine", "../engine is not a path inside the install directory (ParentDir)"},
             {"\\engine", "\\engine is not a path inside the install directory (RootDir)"},
             {"C:engine", "C:engine is not a path inside the install directory (Prefix(\"C:\"))"},
             {"", " names no file"}}) {
        auto got = check_command_path(c.command);
        EXPECT_EQ(got.ok() ? got.value().string() : error_text(got), c.result) << c.command;
    }
}

// Folders are compared by their resolved components, letter case included.
TEST(Names, FoldersCompareByTheirExactComponents) {
    TempDir dir;
    const fs::path engines = dir.path / "Engines";
    fs::create_directories(engines);
    fs::create_directory_symlink(engines, dir.path / "link");
    struct Case {
        fs::path a, b;
        bool same, inside;  // same_dir(a, b), is_inside(a, b)
    };
    // A folder counts as inside itself. The trailing slash, the link and "x/.." are resolved
    // before comparing, even where the last folder does not exist. EnginesX begins with the same
    // letters as Engines but is another component, so it is neither the same nor inside.
    for (const Case& c : std::vector<Case>{
             {engines, dir.path / "Engines/", true, true},
             {dir.path / "link", engines, true, true},
             {engines / "x/../new", engines / "./new", true, true},
             {dir.path / "engines", engines, false, false},
             {engines / "deeper", engines, false, true},
             {dir.path / "EnginesX", engines, false, false},
             {engines, engines / "deeper", false, false},
         }) {
        EXPECT_EQ(same_dir(c.a, c.b), c.same) << c.a << " " << c.b;
        EXPECT_EQ(is_inside(c.a, c.b), c.inside) << c.a << " " << c.b;
    }
}

// ---- installs, removals, moves

struct Managed {
    Sandbox box;
    // Built from the sandbox, so it has to be declared after it; members are made in this order
    // and destroyed in reverse.
    FakeHost fake{box};
    std::shared_ptr<Supervisor> supervisor;
    // Held around events, because some tests run an install on another thread and look at the
    // events meanwhile.
    std::mutex mutex;
    std::vector<Json> events;
    Managed() {
        // Turned off before the load, so the runner lists engines from the engines folder and not
        // from a developer file.
        fake.settings.use_dev_engine_file = false;
        supervisor = Supervisor::load(fake.host());
    }
    // The engines folder as long as the settings name no other one.
    fs::path engines() const { return fake.data / "Brindlemar" / "engines"; }
    // The returned function keeps a pointer to this object, so the object has to outlive the
    // install that reports to it.
    ProgressSink sink() {
        return [this](const Json& p) {
            std::lock_guard lock(mutex);
            events.push_back(p);
        };
    }
    Result<Json> install(const std::string& version) { return install_engine(*supervisor, "bep", version, sink()); }
};

// An archive with the test engine at bin/engine, padded to `size` bytes when asked.
std::string engine_archive(std::uint64_t size = 0) {
    std::vector<ZipEntry> entries = {{"bin/", ""}, {"bin/engine", read_file(kTestEngine), 8}};
    std::string zip = zip_archive(entries);
    // A further entry costs a 30-byte local header and a 46-byte directory record, each followed
    // by the 3-letter name: 82 bytes. The pad is added only if at least one byte is left for it.
    // Otherwise the archive comes back unpadded, and the caller has to compare the size.
    if (size && zip.size() + 30 + 46 + 3 * 2 < size) {
        // Measured with an empty pad, so every byte that then goes into the pad brings the archive
        // one byte nearer to the wanted size.
        const std::size_t overhead = zip_archive({entries[0], entries[1], {"pad", ""}}).size();
        entries.push_back({"pad", std::string(size - overhead, 'p')});
        zip = zip_archive(entries);
    }
    return zip;
}

TEST(Install, DownloadsVerifiesAndInstallsWithProgress) {
    // 2.5 MiB. With a step of 1 MiB that makes four download events: the start, one past each of
    // the two full steps, and the end.
    const std::uint64_t size = 2621440;
    const std::string zip = engine_archive(size);
    if (zip.size() != size) GTEST_SKIP() << "the test engine does not fit in " << size << " bytes";
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with a length");
        Server server;
        Managed m;
        server.serve_in_chunks("/bep.zip", zip, chunked);
        // A size in the catalogue that differs from the body's shows which total was taken.
        const std::uint64_t published = chunked ? size : size + 1;
        // The digest is published in capitals, with a no-break space before it and a line break
        // after it. The install has to see past both to find it equal.
        server.serve("/catalogue.json", catalogue_json(Json::array({release_json(
                                            "1.0.0", server.url("/bep.zip"),
                                            "\xC2\xA0" +
                                                [&] {
                                                    std::string s = sha256_hex(zip);
                                                    for (auto& ch : s) ch = char(std::toupper(ch));
                                                    return s;
                                                }() +
                                                "\n",
                                            published)})));
        auto got = m.install("1.0.0");
        ASSERT_TRUE(got.ok()) << error_text(got);
        EXPECT_EQ(got.value()["usable"], true) << got.value().dump();
        std::vector<std::uint64_t> downloads;
        std::size_t i = 0;
        for (; i < m.events.size() && m.events[i]["phase"] == "download"; ++i) {
            downloads.push_back(m.events[i]["done"]);
            // With a length the total comes from the answer, since the catalogue says one byte
            // more. Without a length, the catalogue's own size is the total.
            EXPECT_EQ(m.events[i]["total"], size);
        }
        // Asserted, not just expected, because the four values are indexed below.
        ASSERT_EQ(downloads.size(), 4u);
        EXPECT_EQ(downloads[0], 0u);
        // Each step event falls at the first chunk boundary past its MiB.
        EXPECT_GE(downloads[1], INSTALL_PROGRESS_STEP);
        EXPECT_LT(downloads[1], INSTALL_PROGRESS_STEP + 65536);
        EXPECT_GE(downloads[2] - downloads[1], INSTALL_PROGRESS_STEP);
        EXPECT_EQ(downloads[3], size);
        ASSERT_LT(i, m.events.size());
        // Verification reports no count, so done is 0 and total is null.
        EXPECT_EQ(m.events[i].dump(), R"({"engineId":"bep","version":"1.0.0","phase":"verify","done":0,"total":null})");
        // What follows the verify event is one extract event for each entry: the folder, the
        // program and the pad.
        EXPECT_EQ(m.events.size() - i - 1, 3u);
        EXPECT_EQ(m.events.back()["phase"], "extract");
        EXPECT_EQ(m.events.back()["done"], 3);
        // The index is compared as text, which pins the two-space indent, the order of the keys
        // and the absence of a final line break.
        EXPECT_EQ(read_file(m.engines() / "installed.json"),
                  "{\n  \"engines\": [\n    {\n      \"id\": \"bep\",\n      \"version\": \"1.0.0\"\n    }\n  ]\n}");
        EXPECT_EQ(read_file(m.engines() / "bep" / "1.0.0" / "engine.json"),
                  "{\n  \"id\": \"bep\",\n  \"name\": \"Test engine\",\n  \"version\": \"1.0.0\",\n  \"command\": "
                  "\"bin/engine\",\n  \"args\": [],\n  \"instances\": 1\n}");
        struct stat st {};
        ASSERT_EQ(::stat((m.engines() / "bep" / "1.0.0" / "bin" / "engine").c_str(), &st), 0);
        // The mask keeps the permission bits together with setuid, setgid and sticky, so being
        // equal to 0755 also shows that none of those three is set.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        // The folder for downloads stays, but the finished archive is gone from it.
        EXPECT_TRUE(fs::is_empty(m.engines() / ".downloads"));
        // The runner serves the installed program.
        App app;
        EXPECT_TRUE(m.supervisor->acquire("bep", app)
                        .value()
                        ->request("describe", nullptr, std::chrono::seconds(20))
                        .value()
                        .is_object());
    }
}

TEST(Install, RefusalsLeaveEverythingAsItWas) {
    Server server;
    Managed m;
    const std::string good = engine_archive();
    server.serve("/good.zip", good);
    // The route is set once and shares this string, so the test can publish another catalogue
    // later by assigning to it.
    auto catalogue = std::make_shared<std::string>(
        catalogue_json(Json::array({release_json("1.0.0", server.url("/good.zip"), sha256_hex(good), good.size())})));
    server.http.Get("/catalogue.json", [catalogue](const httplib::Request&, httplib::Response& res) {
        res.set_content(*catalogue, "application/json");
    });
    ASSERT_TRUE(m.install("1.0.0").ok());
    const std::string index = read_file(m.engines() / "installed.json");

    std::string flipped = good;
    // One changed bit leaves the size as declared, so the checksum is what has to notice it.
    flipped[flipped.size() / 2] ^= 1;
    const std::string escape = zip_archive({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"../evil", "x"}});
    const std::string bzip2 = zip_archive({{"bin/engine", "x", 12}});
    // 1 MiB of one letter that claims to be 100 bytes.
    const std::string bomb = zip_archive({{"bin/engine", std::string(1 << 20, 'b'), 8, false, 100}});
    struct Case {
        const char* version;
        std::string body;
        std::string url;  // the release's url when not the served body
        std::string error;
    };
    // Apart from 2.0.0, the served archives match their digests. They pass the checksum and fail
    // later, while being unpacked. The last two fail earlier, because no archive arrives at all.
    std::vector<Case> cases = {
        {"2.0.0", flipped, "",
         "bep 2.0.0 does not match the checksum the catalogue published, so nothing was installed.\nexpected sha256 " +
             sha256_hex(good) + "\nactual   sha256 " + sha256_hex(flipped)},
        {"2.0.1", escape, "", "the archive entry ../evil would be written outside the install directory"},
        {"2.0.2", bzip2, "", "cannot read entry 0 of "},
        {"2.0.3", bomb, "", "cannot write "},
        {"2.0.4", "", "file:///etc/hostname", "cannot reach file:///etc/hostname: "},
        {"2.0.5", "", server.url("/missing.zip"), server.url("/missing.zip") + " answered HTTP 404 Not Found"},
    };
    Json releases = Json::array();
    for (const auto& c : cases) {
        const std::string path = "/" + std::string(c.version) + ".zip";
        server.serve(path, c.body);
        // The flipped archive is published with the good archive's digest.
        const std::string& digest_of = std::string(c.version) == "2.0.0" ? good : c.body;
        releases.push_back(
            release_json(c.version, c.url.empty() ? server.url(path) : c.url, sha256_hex(digest_of), c.body.size()));
    }
    *catalogue = catalogue_json(releases);
    for (const auto& c : cases) {
        auto got = m.install(c.version);
        ASSERT_FALSE(got.ok()) << c.version;
        EXPECT_EQ(error_text(got).substr(0, c.error.size()), c.error) << c.version;
        EXPECT_EQ(read_file(m.engines() / "installed.json"), index) << c.version;
        EXPECT_TRUE(fs::is_empty(m.engines() / ".downloads")) << c.version;
        std::vector<std::string> folders;
        // A leftover folder of the refused version, finished or partial, would show up as a second
        // name here.
        for (const auto& e : fs::directory_iterator(m.engines() / "bep")) folders.push_back(e.path().filename());
        EXPECT_EQ(folders, std::vector<std::string>{"1.0.0"}) << c.version;
    }
    // The entry climbs one level from the folder it is unpacked into, so both levels above a
    // version's folder are looked at.
    EXPECT_FALSE(fs::exists(m.engines() / "evil"));
    EXPECT_FALSE(fs::exists(m.engines() / "bep" / "evil"));
    // A release asking for more processes than an installed engine may keep
    // is refused with its catalogue, before anything is downloaded.
    Json greedy = release_json("3.0.0", server.url("/good.zip"), sha256_hex(good), good.size());
    greedy["instances"] = 100;
    *catalogue = catalogue_json(Json::array({greedy}));
    auto too_many = m.install("3.0.0");
    ASSERT_FALSE(too_many.ok());
    // The refusal is about the catalogue as a whole, although the number stands in one release.
    EXPECT_EQ(error_text(too_many).rfind("the engine catalogue at " + server.url("/catalogue.json") +
                                             " is invalid: invalid value: integer `100`",
                                         0),
              0u);
    EXPECT_EQ(read_file(m.engines() / "installed.json"), index);
    EXPECT_FALSE(fs::exists(m.engines() / "bep" / "3.0.0"));
    // Names that cannot be folders are refused before anything is asked.
    for (const char* id : {"..", "a b", "a/b"})
        EXPECT_EQ(error_text(install_engine(*m.supervisor, id, "1.0.0", {})),
                  "engine id " + quoted(id) + " cannot be a directory name");
}

TEST(Install, UpdateReplacesTheOldVersionAndRemovalDeletesIt) {
    Server server;
    Managed m;
    const std::string zip = engine_archive();
    // Both versions point at the same archive, so nothing but the version number differs between
    // the two installs.
    Json releases = Json::array();
    for (const char* v : {"1.0.0", "1.1.0"})
        releases.push_back(release_json(v, server.url("/e.zip"), sha256_hex(zip), zip.size()));
    server.serve("/e.zip", zip);
    server.serve("/catalogue.json", catalogue_json(releases));
    ASSERT_TRUE(m.install("1.0.0").ok());
    // Stands in for what an interrupted install leaves behind. The next install is expected to
    // clear it away together with the old version.
    fs::create_directories(m.engines() / "bep" / "1.0.0.partial");
    ASSERT_TRUE(m.install("1.1.0").ok());
    // Installing the same version again swaps it in place.
    ASSERT_TRUE(m.install("1.1.0").ok());
    std::vector<std::string> folders;
    for (const auto& e : fs::directory_iterator(m.engines() / "bep")) folders.push_back(e.path().filename());
    EXPECT_EQ(folders, std::vector<std::string>{"1.1.0"});
    // Scans the folder on disk, so the result does not depend on the list the runner holds in
    // memory.
    auto scan = scan_installed_engines(m.fake.host()).value();
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_EQ(scan[0].version, "1.1.0");

    EXPECT_EQ(error_text(remove_engine(*m.supervisor, "bep", "1.0.0")), "bep 1.0.0 is not installed");
    // The id is compared with letter case, so BEP is not bep.
    EXPECT_EQ(error_text(remove_engine(*m.supervisor, "BEP", "1.1.0")), "BEP 1.1.0 is not installed");
    EXPECT_TRUE(remove_engine(*m.supervisor, "bep", "1.1.0").ok());
    // With its last version removed, the engine's own folder goes as well.
    EXPECT_FALSE(fs::exists(m.engines() / "bep"));
    EXPECT_TRUE(m.supervisor->engines().empty());
}

TEST(Remove, ARemoverThatKeepsFailingLeavesTheIndexShortened) {
    Managed m;
    fs::create_directories(m.engines() / "bep" / "1.0.0");
    // The second engine is there to show that removing one entry leaves the others in the index.
    ASSERT_TRUE(write_installed_index(m.engines(), {{"bep", "1.0.0"}, {"other", "2.0.0"}}));
    const auto saved = fs_ops().remove_all;
    int attempts = 0;
    // Stands in for a folder that stays busy. The real function is put back before the first
    // assertion that can leave the test, because the operations are shared by the whole process.
    fs_ops().remove_all = [&](const fs::path&) {
        ++attempts;
        return std::make_error_code(std::errc::device_or_resource_busy);
    };
    auto err = remove_engine(*m.supervisor, "bep", "1.0.0");
    fs_ops().remove_all = saved;
    ASSERT_FALSE(err.ok());
    const std::string folder = (m.engines() / "bep" / "1.0.0").string();
    EXPECT_EQ(error_text(err), "cannot delete " + folder + " after 10 attempts: " +
                                   std::make_error_code(std::errc::device_or_resource_busy).message() +
                                   ". bep 1.0.0 is no longer listed; delete the folder by hand.");
    // Each failed try calls the function once, so the count is the number of tries.
    EXPECT_EQ(attempts, REMOVE_ATTEMPTS);
    // The entry is taken out of the index although its folder could not be deleted, so the engine
    // is no longer listed.
    auto index = read_installed_index(m.engines()).value();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].id, "other");
}

TEST(Move, RenamesOrCopiesAndKeepsEverythingWhenTheCopyFails) {
    Managed m;
    // "unset" tells a setting that was not saved from one saved as empty, which means the default
    // folder.
    std::optional<std::string> saved_setting = std::string("unset");
    // Writes the choice into the fake settings as well, so the next call finds the engines where
    // this one put them.
    auto save = [&](const std::optional<std::string>& dir) -> Result<void> {
        saved_setting = dir;
        m.fake.settings.engines_dir = dir;
        return {};
    };
    fs::create_directories(m.engines() / "bep" / "1.0.0");
    write_file(m.engines() / "bep" / "1.0.0" / "run", "#!/bin/sh\n");
    fs::permissions(m.engines() / "bep" / "1.0.0" / "run", fs::perms(0755));
    ASSERT_TRUE(write_installed_index(m.engines(), {{"bep", "1.0.0"}}));

    struct Refusal {
        std::string path;
        std::string error;
    };
    const fs::path busy = m.box.root.path / "busy";
    fs::create_directories(busy / "sub");
    write_file(m.box.root.path / "file", "x");
    // In turn: nothing but blanks, a path that is not absolute, a folder below the current one, a
    // file, and a folder that already holds something. The last text also lists what was found.
    for (const Refusal& r : std::vector<Refusal>{
             {"  ", "no folder was chosen"},
             {"engines", "engines is not a full path"},
             {(m.engines() / "deeper").string(),
              (m.engines() / "deeper").string() +
                  " is inside the current engines folder, so it cannot be its new home"},
             {(m.box.root.path / "file").string(), (m.box.root.path / "file").string() + " is not a folder"},
             {busy.string(), busy.string() +
                                 " is not empty. Choose an empty folder — Brindlemar keeps its engines in it "
                                 "and moves the whole folder if you change this again. It holds sub."}}) {
        auto got = change_engines_directory(*m.supervisor, r.path, save);
        EXPECT_EQ(error_text(got), r.error) << r.path;
    }
    // None of the refused paths may reach the save.
    EXPECT_EQ(saved_setting, std::string("unset"));

    // Same volume: one rename.
    const fs::path target = m.box.root.path / "elsewhere";
    struct stat before {
    }, after{};
    ::stat(m.engines().c_str(), &before);
    // The blanks around the path are dropped before it is used and saved.
    auto moved = change_engines_directory(*m.supervisor, " " + target.string() + " ", save);
    ASSERT_TRUE(moved.ok()) << error_text(moved);
    ::stat(target.c_str(), &after);
    // The same inode number means the folder itself was renamed; a copy would have a new one.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(saved_setting, target.string());
    EXPECT_EQ(moved.value()["isDefault"], false);

    // A rename that fails takes the copy; a dangling link in the source makes
    // the copy fail, which leaves the source and the setting as they were.
    const auto saved_rename = fs_ops().rename;
    // The error a rename between two file systems gives, which sends the move down its copying
    // path.
    fs_ops().rename = [](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::cross_device_link);
    };
    // The engines folder is the target by now, so the link lies among the files to be copied back.
    fs::create_symlink(m.box.root.path / "nowhere", target / "dangling");
    auto failed = change_engines_directory(*m.supervisor, std::nullopt, save);
    EXPECT_EQ(error_text(failed).rfind("cannot copy " + (target / "dangling").string(), 0), 0u);
    // The half-made copy is cleared away, so a later attempt finds the default place free.
    EXPECT_FALSE(fs::exists(m.engines()));
    EXPECT_TRUE(fs::exists(target / "installed.json"));
    EXPECT_EQ(saved_setting, target.string());

    // Without the link the copy completes, keeps the modes and deletes the old folder.
    fs::remove(target / "dangling");
    auto copied = change_engines_directory(*m.supervisor, std::nullopt, save);
    fs_ops().rename = saved_rename;
    ASSERT_TRUE(copied.ok()) << error_text(copied);
    // Passing no folder goes back to the default, and the setting is stored as empty and not as
    // that folder's path.
    EXPECT_EQ(copied.value()["isDefault"], true);
    EXPECT_EQ(saved_setting, std::nullopt);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(fs::status(m.engines() / "bep" / "1.0.0" / "run").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
}

// A folder standing where the install writes a file: the install names it
// and leaves the installed version, the index and the downloads as they were.
// A folder change asked for while an install is downloading waits for it:
// the engine lands in the old folder and is moved along with the rest.
TEST(Move, WaitsForAnInstallThatIsUnderWay) {
    Server server;
    Managed m;
    const std::string zip = engine_archive();
    // Holds the archive back until the move has been asked for.
    std::promise<void> release_body;
    std::shared_future<void> body_released = release_body.get_future().share();
    server.http.Get("/bep.zip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(zip.size(), "application/zip",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // The first call sends a single byte, which starts the
                                     // download; the call after it waits at the gate and then
                                     // sends the rest.
                                     if (offset > 0) body_released.wait();
                                     const std::size_t n = offset > 0 ? zip.size() - offset : 1;
                                     sink.write(zip.data() + offset, n);
                                     return true;
                                 });
    });
    server.serve(
        "/catalogue.json",
        catalogue_json(Json::array({release_json("1.0.0", server.url("/bep.zip"), sha256_hex(zip), zip.size())})));
    // A move made while the install is under way finds the new engine not yet
    // in place. (A flag set once install() has returned would come late: the
    // move may run between the install's end and the flag.)
    std::atomic<bool> moved_during_install{false};
    const fs::path installed_engine = m.engines() / "bep" / "1.0.0" / "bin" / "engine";
    const auto saved_rename = fs_ops().rename;
    // Still performs the real rename. It only notes whether the engines folder was moved while the
    // new program was not yet in its final place.
    fs_ops().rename = [&](const fs::path& from, const fs::path& to) {
        if (from == m.engines() && !fs::exists(installed_engine)) moved_during_install = true;
        return saved_rename(from, to);
    };
    auto install = std::async(std::launch::async, [&] { return m.install("1.0.0"); });
    // The first progress event shows that the install has begun, so the move below is asked for
    // while it runs.
    wait_until([&] {
        std::lock_guard lock(m.mutex);
        return !m.events.empty();
    });
    const fs::path target = m.box.root.path / "elsewhere";
    // Needs its own thread, because the call does not return until the install is done, and the
    // install waits for the gate that this thread opens next.
    auto move = std::async(std::launch::async, [&] {
        return change_engines_directory(*m.supervisor, target.string(), [&](const std::optional<std::string>& dir) {
            m.fake.settings.engines_dir = dir;
            return Result<void>();
        });
    });
    release_body.set_value();
    auto got_install = install.get();
    auto got_move = move.get();
    // Put back after both results are in, since either thread may be calling the hook until then.
    fs_ops().rename = saved_rename;
    ASSERT_TRUE(got_install.ok()) << error_text(got_install);
    ASSERT_TRUE(got_move.ok()) << error_text(got_move);
    EXPECT_FALSE(moved_during_install);
    EXPECT_EQ(read_file(target / "bep" / "1.0.0" / "bin" / "engine"), read_file(kTestEngine));
    EXPECT_FALSE(fs::exists(m.engines()));
}

TEST(Install, AFolderWhereAFileGoesIsNamedAndChangesNothing) {
    Server server;
    Managed m;
    const std::string good = engine_archive();
    server.serve("/bep.zip", good);
    // In 2.0.1 the program the release names is a folder.
    const std::string folder_engine = zip_archive({{"bin/engine/", ""}, {"bin/engine/x", "x"}});
    server.serve("/folder.zip", folder_engine);
    Json releases = Json::array();
    for (const char* v : {"1.0.0", "2.0.0"})
        releases.push_back(release_json(v, server.url("/bep.zip"), sha256_hex(good), good.size()));
    releases.push_back(
        release_json("2.0.1", server.url("/folder.zip"), sha256_hex(folder_engine), folder_engine.size()));
    server.serve("/catalogue.json", catalogue_json(releases));
    ASSERT_TRUE(m.install("1.0.0").ok());
    const std::string index = read_file(m.engines() / "installed.json");
    // The name the install gives its download. A folder with something in it stands there, so the
    // file cannot be created.
    const fs::path archive = m.engines() / ".downloads" / "bep-2.0.0.zip";
    fs::create_directories(archive / "inside");
    auto blocked = m.install("2.0.0");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(error_text(blocked), "cannot create " + archive.string() + ": Is a directory");
    EXPECT_EQ(read_file(m.engines() / "installed.json"), index);
    // What stood in the way belongs to someone else as far as the install knows, and it is left
    // alone.
    EXPECT_TRUE(fs::is_directory(archive / "inside"));
    std::vector<std::string> folders;
    for (const auto& e : fs::directory_iterator(m.engines() / "bep")) folders.push_back(e.path().filename());
    EXPECT_EQ(folders, std::vector<std::string>{"1.0.0"});
    // Cleared so that the next install can download, and so that the check for an empty downloads
    // folder holds.
    fs::remove_all(archive);

    auto got = m.install("2.0.1");
    ASSERT_FALSE(got.ok());
    // The archive is sound and matches its digest; it is refused because a folder at that path is
    // no program to run.
    EXPECT_EQ(error_text(got), "bep 2.0.1 does not contain bin/engine — the release and its archive disagree");
    EXPECT_EQ(read_file(m.engines() / "installed.json"), index);
    EXPECT_TRUE(fs::is_empty(m.engines() / ".downloads"));
    EXPECT_FALSE(fs::exists(m.engines() / "bep" / "2.0.1.partial"));
}

// The folder move when the rename cannot do it: a real second device, a
// settings save that fails after the move, and an old folder that is only
// partly deleted after a complete copy.
TEST(Move, AcrossDevicesAFailedSaveAndAPartlyDeletedOldFolder) {
    Managed m;
    std::optional<std::string> setting;
    // While this holds a text, the save fails with it and leaves the setting untouched.
    std::optional<std::string> save_error;
    auto save = [&](const std::optional<std::string>& dir) -> Result<void> {
        if (save_error) return failed(*save_error);
        setting = dir;
        m.fake.settings.engines_dir = dir;
        return {};
    };
    // Lays out one installed version by hand: an executable file and an index that lists it.
    auto plant = [&](const fs::path& dir) {
        fs::create_directories(dir / "bep" / "1.0.0");
        write_file(dir / "bep" / "1.0.0" / "run", "#!/bin/sh\n");
        fs::permissions(dir / "bep" / "1.0.0" / "run", fs::perms(0755));
        ASSERT_TRUE(write_installed_index(dir, {{"bep", "1.0.0"}}));
    };
    plant(m.engines());
    const auto exec_bit = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::owner_exec; };

    // /dev/shm is another file system: the rename fails with EXDEV and the copy keeps the modes.
    struct stat shm {
    }, here{};
    // Needs two devices. Where /dev/shm is missing or on the same device as the sandbox, the
    // rename would succeed and nothing here would be tested.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(m.box.root.path.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "/dev/shm is not another device here";
    char pattern[] = "/dev/shm/br-move-XXXXXX";
    // mkdtemp writes the name it chose over the X letters, so the pattern has to be a writable
    // array.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path shm_dir = pattern;
    // An object, so that the folder is also deleted when an assertion leaves the test early; it
    // lies outside the sandbox.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{shm_dir};
    const fs::path across = shm_dir / "engines";
    auto moved = change_engines_directory(*m.supervisor, across.string(), save);
    ASSERT_TRUE(moved.ok()) << error_text(moved);
    EXPECT_EQ(setting, across.string());
    EXPECT_FALSE(fs::exists(m.engines()));
    EXPECT_EQ(exec_bit(across / "bep" / "1.0.0" / "run"), fs::perms::owner_exec);
    EXPECT_FALSE(moved.value().contains("warning"));

    // A save that fails after the move: the engines go back, the reply is the save's text.
    save_error = "cannot write settings.json: No space left on device";
    // Three steps happen inside this call: the engines move to the default folder, the save fails,
    // and they move back to /dev/shm.
    auto unsaved = change_engines_directory(*m.supervisor, std::nullopt, save);
    EXPECT_EQ(error_text(unsaved), *save_error);
    EXPECT_TRUE(fs::exists(across / "installed.json"));
    EXPECT_FALSE(fs::exists(m.engines()));
    EXPECT_EQ(setting, across.string());

    // The way back cannot finish either (the old folder stays): the reply says where the engines are.
    const auto saved_remove = fs_ops().remove_all;
    // Refuses one exact path and passes the others on, so folders made at the other end can still
    // be cleaned up.
    fs_ops().remove_all = [&](const fs::path& p) {
        // The copy's source, the /dev/shm folder, cannot be deleted.
        if (p == across) return std::make_error_code(std::errc::device_or_resource_busy);
        return saved_remove(p);
    };
    auto stranded = change_engines_directory(*m.supervisor, std::nullopt, save);
    EXPECT_EQ(error_text(stranded), *save_error + ". The engines are now in " + m.engines().string() + ".");
    // Both folders hold an index now: the copy is complete, and the old folder could not be
    // deleted.
    EXPECT_TRUE(fs::exists(m.engines() / "installed.json"));
    EXPECT_TRUE(fs::exists(across / "installed.json"));

    // A complete copy whose old folder is only partly deleted is used: the
    // setting names the copy and the runner finds the engine there.
    fs::remove_all(m.engines());
    // Saving works again, while deleting the old folder still fails. The first attempt's copy was
    // removed above, so the target is free.
    save_error.reset();
    auto partly = change_engines_directory(*m.supervisor, std::nullopt, save);
    fs_ops().remove_all = saved_remove;
    ASSERT_TRUE(partly.ok()) << error_text(partly);
    EXPECT_EQ(partly.value()["isDefault"], true);
    // Success with a warning, not an error: the copy is whole, and the text names the folder that
    // is left over. A missing warning would compare as an empty text.
    EXPECT_EQ(partly.value().value("warning", ""),
              "the engines were copied to " + m.engines().string() + ", but the old folder is still partly there: " +
                  "cannot delete " + across.string() + " after " + std::to_string(REMOVE_ATTEMPTS) +
                  " attempts: " + std::make_error_code(std::errc::device_or_resource_busy).message());
    EXPECT_EQ(setting, std::nullopt);
    EXPECT_TRUE(fs::exists(across / "installed.json"));
    auto scan = scan_installed_engines(m.supervisor->host());
    ASSERT_TRUE(scan.ok());
    const auto& engines = scan.value();
    ASSERT_EQ(engines.size(), 1u);
    // The old folder still has an index too, so the path is what shows which of the two is in use.
    EXPECT_EQ(fs::path(engines[0].path), m.engines() / "bep" / "1.0.0");
    EXPECT_EQ(exec_bit(m.engines() / "bep" / "1.0.0" / "run"), fs::perms::owner_exec);
}

// Declared sizes whose sum passes 2^64 would wrap to almost nothing and pass
// any cap; the sum is checked at every step, so nothing is written.
TEST(Archive, DeclaredSizesThatWrapPastTheCapAreRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    const std::string zeros(1 << 20, '\0');
    // Run once with the normal limit and once with a small one, which also shows that the text
    // names the limit that was passed in.
    for (std::uint64_t cap : {MAX_UNPACKED_BYTES, std::uint64_t(65536)}) {
        SCOPED_TRACE(cap);
        const fs::path archive = dir.path / (std::to_string(cap) + ".zip"), out = dir.path / std::to_string(cap);
        fs::create_directories(out);
        // 17 + (2^64 - 17) wraps to 0.
        ZipEntry huge{"b", zeros, 8};
        huge.declared_zip64 = UINT64_MAX - 16;
        write_file(archive, zip_archive({{"a", std::string(17, 'a')}, huge}));
        auto extracted = extract_archive(archive, out, {}, cap);
        ASSERT_FALSE(extracted);
        EXPECT_EQ(extracted.error().message, archive.string() +
                                                 " is not a readable zip archive: it would unpack to more than " +
                                                 std::to_string(cap) + " bytes");
        // The first entry is 17 bytes and would fit under either limit, so an empty folder shows
        // that the sizes are added up before unpacking starts.
        EXPECT_TRUE(fs::is_empty(out));
    }
}

// A release whose answer runs past its Content-Length leaves the surplus on
// the connection; the next request, the catalogue's, still gets its answer.
TEST(Install, AnAnswerLongerThanItsLengthSpoilsNoLaterRequest) {
    // Unlike Server, this one sets no variables, so the test points the catalogue's address at it
    // and clears it again.
    RawServer raw;
    ASSERT_NE(raw.port, 0);
    Managed m;
    const std::string zip = engine_archive();
    const std::string catalogue =
        catalogue_json(Json::array({release_json("1.0.0", raw.url("/bep.zip"), sha256_hex(zip), zip.size())}));
    raw.answer("/catalogue.json", catalogue);
    raw.answer("/bep.zip", zip);
    // Set together with the surplus before the first request, as the handler threads read both.
    raw.overlong_path = "/bep.zip";
    raw.surplus = "more of the archive than its length said\r\n\r\n";
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::setenv("BR_ENGINE_CATALOGUE_URL", raw.url("/catalogue.json").c_str(), 1);
    auto installed = m.install("1.0.0");
    ASSERT_TRUE(installed.ok()) << error_text(installed);
    // The first request after the archive's. On a reused connection it would meet the surplus
    // where its own answer should start.
    auto again = fetch_catalogue(raw.url("/catalogue.json"));
    ::unsetenv("BR_ENGINE_CATALOGUE_URL");
    EXPECT_TRUE(again.ok()) << error_text(again);
}

// A redirect that leads to no answer (a loop, or a scheme the client does
// not speak) is an address that cannot be reached, not a 302 answer.
TEST(Install, RedirectsThatLeadNowhereCannotBeReached) {
    Server server;
    Managed m;
    server.http.Get(
        "/loop", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(server.url("/loop"), 302); });
    // Schemes other than http, each given as the target of a redirect that itself arrives over
    // http.
    const std::vector<std::string> elsewhere = {"file:///etc/hostname", "ftp://127.0.0.1:9/e.zip",
                                                "gopher://127.0.0.1:9/e.zip", "dict://127.0.0.1:9/e.zip",
                                                "scp://127.0.0.1:9/e.zip"};
    std::vector<std::string> urls = {server.url("/loop")};
    for (std::size_t i = 0; i < elsewhere.size(); ++i) {
        const std::string path = "/to" + std::to_string(i);
        server.http.Get(
            path, [to = elsewhere[i]](const httplib::Request&, httplib::Response& res) { res.set_redirect(to, 302); });
        urls.push_back(server.url(path));
    }
    Json releases = Json::array();
    // Each address becomes a version of its own: 1.0.0 is the loop, and 1.0.1 to 1.0.5 are the
    // other schemes in the order above.
    for (std::size_t i = 0; i < urls.size(); ++i)
        releases.push_back(release_json("1.0." + std::to_string(i), urls[i], sha256_hex(""), 0));
    server.serve("/catalogue.json", catalogue_json(releases));
    for (std::size_t i = 0; i < urls.size(); ++i) {
        auto got = m.install("1.0." + std::to_string(i));
        ASSERT_FALSE(got.ok()) << urls[i];
        // The text names the address the release gave, not the one the redirect pointed to.
        EXPECT_EQ(error_text(got).rfind("cannot reach " + urls[i] + ": ", 0), 0u) << error_text(got);
    }
    EXPECT_FALSE(fs::exists(m.engines() / "installed.json"));
}

// A server that sends no length and does not stop: the download ends at the
// size the catalogue declares, before the digest is even looked at.
TEST(Install, ABodyPastTheDeclaredSizeIsNotDownloaded) {
    Server server;
    Managed m;
    const std::string zip = engine_archive();
    // The valid archive comes first and 4 MiB follow it. Chunked sending leaves out the length, so
    // the extra bytes show up only while they arrive.
    server.serve_in_chunks("/bep.zip", zip + std::string(4 << 20, 'x'), true);
    server.serve(
        "/catalogue.json",
        catalogue_json(Json::array({release_json("1.0.0", server.url("/bep.zip"), sha256_hex(zip), zip.size())})));
    auto got = m.install("1.0.0");
    ASSERT_FALSE(got.ok());
    const std::string& err = error_text(got);
    // The number of bytes received stands in the middle of the text and may vary, so the beginning
    // and the end are checked separately.
    EXPECT_EQ(err.rfind("the download failed after ", 0), 0u) << err;
    const std::string tail =
        ": the server sent more than the " + std::to_string(zip.size()) + " bytes the catalogue declares";
    // Without this, a shorter text would make the unsigned subtraction below wrap around.
    ASSERT_GE(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
    EXPECT_TRUE(fs::is_empty(m.engines() / ".downloads"));
    EXPECT_FALSE(fs::exists(m.engines() / "installed.json"));
}

// A removal asked for while an install holds the engines folder does not
// wait for ever but says what it waits for; a download that trickles holds
// the folder only until its deadline.
TEST(Install, AWaiterSaysWhatHoldsTheFolderAndATricklingDownloadEndsAtItsDeadline) {
    Server server;
    Managed m;
    // A copy of the bounds, put back later, because the test shortens two of them for the whole
    // process.
    const TransferBounds saved = transfer_bounds();
    const std::string zip = engine_archive();
    // Each archive's first byte at once, the rest once the test lets it go.
    std::promise<void> release_held, release_slow;
    std::shared_future<void> held = release_held.get_future().share(), slow = release_slow.get_future().share();
    // Each handler gets its own copy of the gate, since the pair it comes from is gone when the
    // loop ends.
    for (const auto& [path, gate] : {std::pair{"/held.zip", held}, std::pair{"/slow.zip", slow}})
        server.http.Get(path, [&zip, gate = gate](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(zip.size(), "application/zip",
                                     [&zip, gate](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset > 0) gate.wait();
                                         sink.write(zip.data() + offset, offset > 0 ? zip.size() - offset : 1);
                                         return true;
                                     });
        });
    server.serve(
        "/catalogue.json",
        catalogue_json(Json::array({release_json("1.0.0", server.url("/held.zip"), sha256_hex(zip), zip.size()),
                                    release_json("1.1.0", server.url("/slow.zip"), sha256_hex(zip), zip.size())})));
    ASSERT_TRUE(write_installed_index(m.engines(), {{"old", "0.9.0"}}));
    // Short, so that the removal gives up quickly while the install still holds the folder.
    transfer_bounds().folder_wait = std::chrono::milliseconds(50);
    auto install = std::async(std::launch::async, [&] { return m.install("1.0.0"); });
    wait_until([&] {
        std::lock_guard lock(m.mutex);
        return !m.events.empty();
    });
    auto waited = remove_engine(*m.supervisor, "old", "0.9.0");
    // Opened before any assertion. The future from std::async waits for its thread when destroyed,
    // so leaving the test with the gate closed would hang.
    release_held.set_value();
    auto got = install.get();
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(error_text(waited),
              "removing old 0.9.0 did not start: installing bep 1.0.0 is still under way in the engines folder. Try "
              "again once it has finished.");
    ASSERT_TRUE(got.ok()) << error_text(got);
    // Once the install is done, the removal goes ahead.
    EXPECT_TRUE(remove_engine(*m.supervisor, "old", "0.9.0").ok());

    // The server sends one byte and then waits, so the transfer cannot finish within these 300
    // milliseconds.
    transfer_bounds().download_deadline = std::chrono::milliseconds(300);
    auto timed_out = m.install("1.1.0");
    // The handler is still waiting at its gate; opening it lets the server's thread finish, so
    // that the server can be stopped at the end.
    release_slow.set_value();
    transfer_bounds() = saved;
    ASSERT_FALSE(timed_out.ok());
    EXPECT_NE(error_text(timed_out).find("Operation timed out"), std::string::npos) << error_text(timed_out);
    EXPECT_TRUE(fs::is_empty(m.engines() / ".downloads"));
    // The version installed before is the one listed.
    auto scan = scan_installed_engines(m.fake.host()).value();
    // One entry: the old engine was removed, and the install that timed out did not take the place
    // of 1.0.0.
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_EQ(scan[0].version, "1.0.0");
}

// The current folder, however it is written, is no move: the setting is
// saved as the folder's own form, nothing is renamed and the runner keeps
// the list it has.
TEST(Move, TheSameFolderHoweverWrittenOnlySavesTheSetting) {
    Managed m;
    const fs::path version = m.engines() / "bep" / "1.0.0";
    fs::create_directories(version);
    write_file(version / "run", "#!/bin/sh\n");
    fs::permissions(version / "run", fs::perms(0755));
    write_file(version / "engine.json", manifest_text({"bep", "Bep", "1.0.0", "run", {}, std::nullopt}));
    ASSERT_TRUE(write_installed_index(m.engines(), {{"bep", "1.0.0"}}));
    // The runner was loaded before the engine was laid out, so it has to read the folder again to
    // list it.
    m.supervisor->reload();
    ASSERT_EQ(m.supervisor->engines().size(), 1u);
    // The index emptied behind the runner's back: a reload would drop the engine.
    ASSERT_TRUE(write_installed_index(m.engines(), {}));
    const auto saved_rename = fs_ops().rename;
    int renames = 0;
    fs_ops().rename = [&](const fs::path& from, const fs::path& to) {
        ++renames;
        return saved_rename(from, to);
    };
    // A slash at the end, a detour through a folder that does not exist, and a path with a blank
    // before it and a no-break space after it.
    for (const std::string& typed :
         {m.engines().string() + "/", (m.engines() / "x" / "..").string(), " " + m.engines().string() + "\xC2\xA0"}) {
        std::optional<std::string> setting = std::string("unset");
        auto got = change_engines_directory(*m.supervisor, typed, [&](const std::optional<std::string>& dir) {
            setting = dir;
            m.fake.settings.engines_dir = dir;
            return Result<void>();
        });
        ASSERT_TRUE(got.ok()) << typed << ": " << error_text(got);
        EXPECT_EQ(setting, m.engines().string()) << typed;
        EXPECT_EQ(got.value()["path"], m.engines().string()) << typed;
        // True although a path was saved, because what counts is whether the folder is the default
        // one.
        EXPECT_EQ(got.value()["isDefault"], true) << typed;
    }
    fs_ops().rename = saved_rename;
    EXPECT_EQ(renames, 0);
    // The index on disk is empty by now, so the engine is still listed only if no reload took
    // place.
    EXPECT_EQ(m.supervisor->engines().size(), 1u);
    EXPECT_TRUE(fs::exists(version / "engine.json"));
    // A setting that holds a pasted no-break space names the same folder.
    m.fake.settings.engines_dir = m.engines().string() + "\xC2\xA0";
    auto view = engines_directory_state(m.fake.host());
    ASSERT_TRUE(view.ok()) << error_text(view);
    EXPECT_EQ(view.value()["path"], m.engines().string());
    EXPECT_EQ(view.value()["isDefault"], true);
}

// A folder typed through ".." is the folder it names: that one is made and
// saved, and no folder is made on the way.
TEST(Move, AFolderTypedThroughDotDotIsTheOneItNames) {
    Managed m;
    ASSERT_TRUE(write_installed_index(m.engines(), {{"bep", "1.0.0"}}));
    std::optional<std::string> setting;
    // "detour" does not exist, and it must not be made just to step back out of it.
    const fs::path typed = m.box.root.path / "detour" / ".." / "engines-here";
    auto got = change_engines_directory(*m.supervisor, typed.string(), [&](const std::optional<std::string>& dir) {
        setting = dir;
        m.fake.settings.engines_dir = dir;
        return Result<void>();
    });
    ASSERT_TRUE(got.ok()) << error_text(got);
    // The sandbox may itself be reached through a link, so its resolved path is used for the
    // expected value.
    const fs::path named = fs::canonical(m.box.root.path) / "engines-here";
    EXPECT_EQ(setting, named.string());
    EXPECT_EQ(got.value()["path"], named.string());
    EXPECT_TRUE(fs::exists(named / "installed.json"));
    EXPECT_FALSE(fs::exists(m.box.root.path / "detour"));
}

// A target that a stopped move left half-filled says what it holds and what
// to do; a copy that cannot fit is not begun, and says so.
TEST(Move, AHalfCopiedTargetAndAFullDiskSayWhatIsWrong) {
    Managed m;
    std::optional<std::string> setting = std::string("unset");
    auto save = [&](const std::optional<std::string>& dir) -> Result<void> {
        setting = dir;
        m.fake.settings.engines_dir = dir;
        return {};
    };
    fs::create_directories(m.engines() / "bep" / "1.0.0");
    // A known size, so that the number of bytes in the text about the full disk can be worked out.
    write_file(m.engines() / "bep" / "1.0.0" / "run", std::string(5000, 'r'));
    ASSERT_TRUE(write_installed_index(m.engines(), {{"bep", "1.0.0"}}));
    const std::string refusal =
        " is not empty. Choose an empty folder — Brindlemar keeps its engines in it and moves the whole folder if you "
        "change this again. It holds ";
    const fs::path half = m.box.root.path / "half";
    // Holds the same two names as the engines folder, which is what makes it look like a copy that
    // was stopped.
    fs::create_directories(half / "bep");
    fs::copy_file(m.engines() / "installed.json", half / "installed.json");
    const fs::path other = m.box.root.path / "other";
    fs::create_directories(other);
    write_file(other / "notes.txt", "mine");
    struct Case {
        fs::path target;
        std::string error;
    };
    // The second folder holds a file that has nothing to do with engines, so its text ends after
    // the list and gives no hint about a stopped copy.
    for (const Case& c : std::vector<Case>{
             {half, half.string() + refusal + "bep, installed.json. That looks like a copy of " + m.engines().string() +
                        " that was stopped before it finished; the engines are still in " + m.engines().string() +
                        ", so delete " + half.string() + " and try again."},
             {other, other.string() + refusal + "notes.txt."}}) {
        auto got = change_engines_directory(*m.supervisor, c.target.string(), save);
        ASSERT_FALSE(got.ok()) << c.target;
        EXPECT_EQ(error_text(got), c.error);
    }
    // Another file system with 100 bytes free.
    const auto saved = fs_ops();
    // A rename that reports another device forces the copy, and the copy is where the free space
    // matters.
    fs_ops().rename = [](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::cross_device_link);
    };
    fs_ops().free_space = [](const fs::path&) { return std::optional<std::uintmax_t>(100); };
    // The parent folder does not exist either, so the free space has to be asked for before the
    // target is there.
    const fs::path small = m.box.root.path / "small" / "engines";
    auto full = change_engines_directory(*m.supervisor, small.string(), save);
    // Puts back both replaced operations at once from the saved set.
    fs_ops() = saved;
    ASSERT_FALSE(full.ok());
    // The size needed is the sum of the two files in the engines folder, the program and the
    // index.
    EXPECT_EQ(error_text(full),
              "cannot copy " + m.engines().string() + " to " + small.string() + ": " +
                  std::make_error_code(std::errc::no_space_on_device).message() + " (the engines take " +
                  std::to_string(5000 + fs::file_size(m.engines() / "installed.json")) + " bytes, 100 are free there)");
    // The refusal comes before the copy starts, so no target folder is left behind.
    EXPECT_FALSE(fs::exists(small));
    EXPECT_TRUE(fs::exists(m.engines() / "bep" / "1.0.0" / "run"));
    EXPECT_EQ(setting, std::string("unset"));
}

}  // namespace
}  // namespace br::engine::testing
