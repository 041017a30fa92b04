/*
 * Catches the browser's redirect at the end of a sign-in with a small HTTP listener on 127.0.0.1.
 * LoopbackRedirect::bind() starts listening and hands the socket to a LoopbackWait, whose wait()
 * opens the browser and polls the listener and its connections in one loop. The first complete GET
 * for /callback ends the loop and its query is parsed into RedirectParams. The listener closes
 * then, but that one connection stays open until answer() is called, so that the page can tell how
 * the sign-in really ended.
 */
#include "account/redirect.hpp"

#include "utf8.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace br::account {

namespace {

// The longest request line and the longest head a redirect may have.
constexpr std::size_t kMaxLine = 8 * 1024;
constexpr std::size_t kMaxHead = 64 * 1024;
// Connections held open at once (speculative ones a browser makes count).
constexpr std::size_t kMaxConnections = 16;
// A connection that sends nothing for this long is dropped.
constexpr auto kIdleLimit = std::chrono::seconds(60);

// The paragraph goes into the markup as it is, without escaping, so pass fixed text.
std::string page(const char* paragraph) {
    return std::string(
               "<!doctype html><html><head><meta charset=\"utf-8\"><title>Brindlemar</title></head>"
               "<body style=\"font-family:sans-serif;text-align:center;margin-top:3em\"><p>") +
           paragraph + "</p></body></html>";
}

// Reads errno, so call it straight after the failed call, before anything else can change it.
std::string socket_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A plus becomes a space before the escapes are decoded, so an encoded plus survives: `c%2B1`
// gives `c+1`, while `b+c` gives `b c`. Broken escapes such as `%zz` stay as they are, and bytes
// that are not UTF-8 are replaced.
std::string percent_decode(std::string text) {
    for (auto& c : text)
        if (c == '+') c = ' ';
    int n = 0;
    // The length comes back in `n` because `%00` decodes to a zero byte, at which a plain C string
    // would end.
    char* raw = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &n);
    if (!raw) return replace_invalid_utf8(text);
    std::string out(raw, static_cast<std::size_t>(n));
    curl_free(raw);
    return replace_invalid_utf8(out);
}

// Owns one descriptor, with -1 for none. It can be moved but not copied, and a move leaves -1
// behind, so a descriptor is closed once.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// An accepted connection whose request is still being read; `last_heard` starts at the time of
// accepting.
struct Connection {
    Fd fd;
    std::string head;
    std::chrono::steady_clock::time_point last_heard;
};

// Best effort: it gives up silently when the peer is gone or takes nothing for 5 seconds, and the
// caller is not told.
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and by default
        // end the process.
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            continue;
        }
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string http_reply(const char* status, const std::string& body) {
    return std::string("HTTP/1.1 ") + status +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Incomplete waits for more bytes, Redirect ends the wait, Other is answered with a 404, and
// Spoilt is dropped without a reply.
enum class Head { Incomplete, Redirect, Other, Spoilt };

// Judges what a connection has sent so far.
Head judge(const std::string& head, std::string& target) {
    auto line_end = head.find('\n');
    // The limit holds before a newline has come, or a client could grow the buffer without end:
    // 8192 bytes are still Incomplete, 8193 are Spoilt.
    if (line_end == std::string::npos) return head.size() > kMaxLine ? Head::Spoilt : Head::Incomplete;
    if (line_end > kMaxLine) return Head::Spoilt;
    bool ended = head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
    if (!ended) return head.size() > kMaxHead ? Head::Spoilt : Head::Incomplete;
    std::string line = head.substr(0, line_end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // `GET /callback?code=x HTTP/1.1` is cut at its first two spaces, giving the method `GET` and
    // the target `/callback?code=x`.
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) return Head::Spoilt;
    std::string method = line.substr(0, sp1);
    target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string path = target.substr(0, target.find('?'));
    return method == "GET" && path == "/callback" ? Head::Redirect : Head::Other;
}

class LoopbackWait : public RedirectWait {
public:
    LoopbackWait(Fd listener, std::uint16_t port, BrowserOpener opener, std::chrono::milliseconds limit)
        : m_listener(std::move(listener)),
          m_uri("http://127.0.0.1:" + std::to_string(port) + "/callback"),
          m_opener(std::move(opener)),
          m_limit(limit) {}
    // A sign-in given up after the redirect came still shows the browser a page. After answer()
    // there is no connection left and nothing is sent.
    ~LoopbackWait() override {
        if (m_browser.fd >= 0) answer(Outcome::Failed);
    }

    std::string redirect_uri() const override { return m_uri; }

    RedirectParams wait(const std::string& authorization_url) override {
        // Counted from before the browser is opened, so a slow opener uses up part of the limit.
        auto deadline = std::chrono::steady_clock::now() + m_limit;
        try {
            // The socket is listening already, so a browser that is quick to connect waits in the
            // system's queue until the loop accepts it.
            m_opener(authorization_url);
        } catch (...) {
            m_listener.reset();
            throw;
        }
        std::vector<Connection> conns;
        std::string target;
        while (true) {
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                m_listener.reset();
                throw AccountError(ErrorKind::TimedOut);
            }
            auto next = deadline;
            for (const auto& c : conns) next = std::min(next, c.last_heard + kIdleLimit);
            // The cast rounds down; the extra millisecond keeps a remainder such as 0.4 ms from
            // becoming a timeout of 0 and a busy loop.
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
            // Slot 0 is the listener and slot i + 1 belongs to `conns[i]`, so `conns` must keep
            // its order until the results are read.
            std::vector<pollfd> fds{{m_listener.fd, POLLIN, 0}};
            for (const auto& c : conns) fds.push_back({c.fd.fd, POLLIN, 0});
            int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(ms, 60000)));
            if (n < 0 && errno != EINTR) fail(socket_error("poll"));
            now = std::chrono::steady_clock::now();
            // In the order they came, so an earlier request is answered first.
            std::vector<Connection> kept;
            for (std::size_t i = 0; i < conns.size(); ++i) {
                Connection& c = conns[i];
                if (!fds[i + 1].revents) {
                    if (now - c.last_heard < kIdleLimit) kept.push_back(std::move(c));
                    continue;
                }
                char buf[4096];
                ssize_t got = ::recv(c.fd.fd, buf, sizeof buf, 0);
                if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                    kept.push_back(std::move(c));
                    continue;
                }
                // The peer closed, or reading failed. A connection not moved into `kept` is closed
                // when `conns` is replaced.
                if (got <= 0) continue;
                c.head.append(buf, static_cast<std::size_t>(got));
                c.last_heard = now;
                Head h = judge(c.head, target);
                if (h == Head::Redirect) {
                    // Moved out of the list so that it outlives this call; the other connections
                    // close on return.
                    m_browser = std::move(c.fd);
                    m_listener.reset();
                    return parse_redirect_target(target);
                }
                if (h == Head::Other) write_all(c.fd.fd, http_reply("404 Not Found", page("Not found.")));
                if (h == Head::Incomplete) kept.push_back(std::move(c));
            }
            conns = std::move(kept);
            // Accepted after the loop, because a new connection has no slot in `fds` yet.
            if (fds[0].revents & POLLIN) accept_one(conns, now);
        }
    }

    void answer(Outcome outcome) override {
        // Does nothing before a redirect has come, and nothing on a second call.
        if (m_browser.fd < 0) return;
        write_all(m_browser.fd, http_reply("200 OK", outcome_page(outcome)));
        ::shutdown(m_browser.fd, SHUT_WR);
        m_browser.reset();
    }

private:
    // `why` is built before the listener is closed, so closing cannot change the errno it
    // describes.
    [[noreturn]] void fail(const std::string& why) {
        m_listener.reset();
        throw AccountError(ErrorKind::Listener, why);
    }

    void accept_one(std::vector<Connection>& conns, std::chrono::steady_clock::time_point now) {
        int fd = ::accept4(m_listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // The client may have left between poll and accept; that is no reason to end the wait,
            // and the loop polls again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
            fail(socket_error("accept"));
        }
        // The quietest connection makes room for a new one.
        if (conns.size() >= kMaxConnections) conns.erase(conns.begin());
        conns.push_back(Connection{Fd(fd), {}, now});
    }

    Fd m_listener;
    std::string m_uri;
    BrowserOpener m_opener;
    std::chrono::milliseconds m_limit;
    // The connection that brought the redirect, held from the end of wait() until it is answered.
    Fd m_browser;
};

}  // namespace

// The pages are built on the first call and live until the program ends, so the reference stays
// good.
const std::string& outcome_page(Outcome outcome) {
    static const std::string signed_in = page("You're signed in. You can close this window and return to Brindlemar.");
    static const std::string cancelled =
        page("Sign-in was cancelled. You can close this window and return to Brindlemar.");
    static const std::string failed =
        page("The sign-in did not complete. Return to Brindlemar to see why, then try again.");
    return outcome == Outcome::SignedIn ? signed_in : outcome == Outcome::Cancelled ? cancelled : failed;
}

std::map<std::string, std::string> parse_form_query(std::string_view query) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    // An empty query, or one ending in `&`, gets a last round with an empty piece, which is
    // skipped. For `code=1` the end is 6, the start becomes 7, and the loop stops.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            // Split first and decoded afterwards, so an encoded `&` or `=` stays part of the text.
            // Only the first `=` counts: `a=b=c` gives `b=c`. A repeated name keeps its last
            // value.
            auto eq = piece.find('=');
            std::string name(piece.substr(0, eq));
            std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
            out[percent_decode(name)] = percent_decode(value);
        }
        start = end + 1;
    }
    return out;
}

RedirectParams parse_redirect_target(std::string_view target) {
    auto q = target.find('?');
    auto values = parse_form_query(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
    // Keeps a missing parameter (nullopt) apart from one that is present but empty.
    auto take = [&values](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
    return RedirectParams{take("code"), take("state"), take("error"), take("error_description"), take("iss")};
}

std::chrono::seconds redirect_wait_limit() {
    const char* v = std::getenv("BR_OIDC_WAIT_SECONDS");
    if (v && *v) {
        char* end = nullptr;
        long n = std::strtol(v, &end, 10);
        // The whole text must be a number from 1 to 300: `90` gives 90 seconds, while `0`, `301`
        // and `90s` fall through to 300.
        if (*end == '\0' && n >= 1 && n <= 300) return std::chrono::seconds(n);
    }
    return std::chrono::seconds(300);
}

std::unique_ptr<RedirectWait> LoopbackRedirect::bind() {
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener.fd < 0) throw AccountError(ErrorKind::Listener, socket_error("socket"));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.fd, 16) != 0)
        throw AccountError(ErrorKind::Listener, socket_error("bind"));
    socklen_t len = sizeof addr;
    if (::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw AccountError(ErrorKind::Listener, socket_error("getsockname"));
    return std::make_unique<LoopbackWait>(std::move(listener), ntohs(addr.sin_port), m_opener, m_limit);
}

}  // namespace br::account
