/*
 * Checks the query parser and the fixed pages directly, and the loopback listener over real
 * sockets. The listener tests run in a single thread: they connect and send first, then call
 * wait(), which finds the connections and their bytes queued by the system. Replies are read once
 * wait() has returned. That the listener has closed is shown by a new connection being refused.
 */
#include "account/redirect.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

namespace br::account {
namespace {

std::uint16_t port_of(const std::string& uri) {
    auto start = std::string("http://127.0.0.1:").size();
    return static_cast<std::uint16_t>(std::stoi(uri.substr(start, uri.find('/', start) - start)));
}

// A client connection to the listener; -1 when nothing listens.
int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_text(int fd, const std::string& text) {
    // Expects the text to go out in one send. A failure ends this helper only, and the test goes
    // on.
    ASSERT_EQ(ssize_t(text.size()), ::send(fd, text.data(), text.size(), MSG_NOSIGNAL));
}

// Everything the listener writes until it closes the connection. A listener
// that keeps the connection open past a generous deadline fails the test
// instead of hanging it.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    pollfd ready{fd, POLLIN, 0};
    for (;;) {
        if (::poll(&ready, 1, 20000) != 1) {
            ADD_FAILURE() << "the connection was left open; read so far: " << out;
            break;
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // 0 is an orderly close and a negative result an error such as a reset. Both end the
        // reading, so a connection dropped without a reply gives an empty text.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string body_of(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

// The cases fix the edges of the parser: the last of two equal names wins, empty pieces vanish, a
// name without `=` has an empty value, broken escapes stay, and each invalid byte becomes one
// replacement character.
TEST(FormQuery, ReadsAsBrowsersDo) {
    struct Case {
        const char* query;
        std::map<std::string, std::string> values;
    } cases[] = {
        {"", {}},
        {"code=a%20b+c&state=%E2%9C%93", {{"code", "a b c"}, {"state", "\u2713"}}},
        {"code=1&code=2", {{"code", "2"}}},
        {"&&flag&x=", {{"flag", ""}, {"x", ""}}},
        {"a=%zz%4", {{"a", "%zz%4"}}},
        {"a=%ff%fe", {{"a", "\uFFFD\uFFFD"}}},
        {"a=b=c", {{"a", "b=c"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.values, parse_form_query(c.query)) << c.query;
    // Without a query the code is unset, not empty.
    EXPECT_FALSE(parse_redirect_target("/callback").code);
    auto p = parse_redirect_target("/callback?error=access_denied&error_description=no+thanks&iss=x");
    EXPECT_EQ("access_denied", p.error.value_or(""));
    EXPECT_EQ("no thanks", p.error_description.value_or(""));
    EXPECT_EQ("x", p.iss.value_or(""));
}

TEST(Pages, AreTheFixedOneLiners) {
    // Sizes in bytes, so a change of wording shows up here. The 241 also stands as the
    // Content-Length in the loopback test below.
    EXPECT_EQ(241u, outcome_page(Outcome::SignedIn).size());
    EXPECT_EQ(246u, outcome_page(Outcome::Cancelled).size());
    EXPECT_NE(std::string::npos, outcome_page(Outcome::Failed).find("did not complete"));
}

TEST(Loopback, OnlyTheCallbackIsTakenAndItIsAnsweredWhenTheSignInEnds) {
    std::string opened;
    LoopbackRedirect redirect([&](const std::string& url) { opened = url; }, std::chrono::seconds(30));
    // From here on the port takes connections, though nothing reads them before wait() is called.
    auto wait = redirect.bind();
    std::string uri = wait->redirect_uri();
    std::uint16_t port = port_of(uri);
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(port) + "/callback", uri);
    // A speculative connection that never speaks, one closed at once, a
    // favicon request and an oversized line come first.
    int silent = connect_to(port);
    ::close(connect_to(port));
    // Queued ahead of the real request, so the wait has to answer it and carry on.
    int icon = connect_to(port);
    send_text(icon, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    int huge = connect_to(port);
    send_text(huge, "GET /callback?" + std::string(9000, 'a'));
    int real = connect_to(port);
    // `%2B` must come out as a plus, not as the space that a bare `+` would give.
    send_text(real, "GET /callback?code=c%2B1&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    RedirectParams p = wait->wait("https://id.example/auth");
    EXPECT_EQ("https://id.example/auth", opened);
    EXPECT_EQ("c+1", p.code.value_or(""));
    EXPECT_EQ("s", p.state.value_or(""));
    // The 404 went out during wait(), so the reply can be read before answer() is called.
    std::string icon_reply = read_all(icon);
    EXPECT_EQ(0u, icon_reply.find("HTTP/1.1 404 Not Found\r\n")) << icon_reply;
    // No reply either way, whether it was dropped for its length or closed with the others when
    // the redirect was taken.
    EXPECT_EQ("", read_all(huge));
    EXPECT_EQ(-1, connect_to(port)) << "the listener closes once the redirect is taken";
    // Until this call the real connection is open but has received nothing.
    wait->answer(Outcome::SignedIn);
    std::string reply = read_all(real);
    EXPECT_EQ(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 241\r\n"
        "Connection: close\r\n\r\n" +
            outcome_page(Outcome::SignedIn),
        reply);
    ::close(silent);
}

TEST(Loopback, ADroppedWaitShowsTheFailedPage) {
    LoopbackRedirect redirect([](const std::string&) {}, std::chrono::seconds(30));
    auto wait = redirect.bind();
    int real = connect_to(port_of(wait->redirect_uri()));
    send_text(real, "GET /callback?code=x HTTP/1.1\r\n\r\n");
    wait->wait("https://id.example/auth");
    // Destroying the wait without an answer() makes its destructor send the page.
    wait.reset();
    EXPECT_EQ(outcome_page(Outcome::Failed), body_of(read_all(real)));
}

TEST(Loopback, TimesOutAndABrowserFailureWaitsForNothing) {
    std::string opened;
    // The 50 ms cover the whole wait. The silent connection has a far longer idle limit, so the
    // deadline is what ends the loop.
    LoopbackRedirect quick([&](const std::string& url) { opened = url; }, std::chrono::milliseconds(50));
    auto wait = quick.bind();
    std::uint16_t port = port_of(wait->redirect_uri());
    int silent = connect_to(port);
    try {
        wait->wait("https://id.example/auth");
        ADD_FAILURE() << "no timeout";
    } catch (const AccountError& e) {
        EXPECT_EQ(ErrorKind::TimedOut, e.kind());
    }
    EXPECT_EQ("https://id.example/auth", opened);
    // The wait object still exists here, so the refusal shows that the timeout itself closed the
    // listener.
    EXPECT_EQ(-1, connect_to(port));
    ::close(silent);

    LoopbackRedirect broken(
        [](const std::string&) {
            throw AccountError(ErrorKind::BrowserOpen, "xdg-open could not open the default browser (code 3)");
        },
        std::chrono::seconds(30));
    // The assignment destroys the first wait, and the new one has its own port, which has to be
    // read again.
    wait = broken.bind();
    port = port_of(wait->redirect_uri());
    try {
        wait->wait("https://id.example/auth");
        ADD_FAILURE() << "the browser failure was lost";
    } catch (const AccountError& e) {
        // The error reaches the caller with the opener's own text inside the message for its kind.
        EXPECT_STREQ("could not open the system browser (xdg-open could not open the default browser (code 3))",
                     e.what());
    }
    // A failed opener closes the listener at once instead of using up the 30 seconds.
    EXPECT_EQ(-1, connect_to(port));
}

}  // namespace
}  // namespace br::account
