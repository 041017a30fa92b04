#include "preview_server.hpp"

#include "bounded_json.hpp"
#include "text.hpp"
#include "logging.hpp"
#include "assets.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace br {

namespace {

using Clock = std::chrono::steady_clock;

// A request body may be as large as a long analysed match: a 5,000-turn match
// with ten evaluations and ten ranked plays for every turn is about 28 MiB.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
// Large bodies cost several times their size while they are read, parsed and
// worked on: those of at least kLargeBodyBytes are counted, and together
// they may hold at most kBodiesInFlightBytes (two of the largest). A request
// that would pass it waits, before its body is read, for the others to be
// answered, and is refused after kBodyWait; small commands are never
// counted and never wait.
constexpr std::size_t kLargeBodyBytes = std::size_t{1} << 20;
constexpr std::size_t kBodiesInFlightBytes = 2 * kMaxBodyBytes;
constexpr auto kBodyWait = std::chrono::seconds(60);
// Room for the request line and headers beside the body.
constexpr std::size_t kHeaderAllowance = std::size_t{1} << 20;
// Each request must arrive whole within this time; a client that drips its
// bytes is cut off instead of holding its connection for ever.
constexpr auto kRequestDeadline = std::chrono::seconds(10);
// Every connection gets a thread of its own up to this many, so that long
// event streams and slow clients never hold a command up; beyond it,
// connections wait for a thread.
constexpr std::size_t kMaxConnectionThreads = 256;
// Event streams open at once; a page needs one.
constexpr std::size_t kMaxEventStreams = 32;
// Requests one kept-alive connection may carry. The library's default of 5
// suits its fixed pool; with a thread for each connection nothing is gained
// by ending one, and a page whose connection closes after every fifth
// command pays a new connection (and a new thread here) on the next.
constexpr std::size_t kMaxRequestsPerConnection = 100000;

// The library's limit on the request line (method, address and version).
constexpr std::size_t kMaxRequestLineBytes = CPPHTTPLIB_REQUEST_URI_MAX_LENGTH;

// How long a connection that has been answered is kept for its next request.
// A client keeps an idle connection for a time of its own (Node's fetch 4 s)
// and then sends on it without knowing whether this end still listens: were
// it closed here first, a request sent as it closes would be lost with no
// answer. So it is kept well past what clients keep. (Before its first
// request a connection waits only keep_alive_timeout_sec_.)
constexpr std::chrono::seconds kKeptAliveIdle{30};

constexpr const char* kLateRequest = "the request did not arrive in time";
// After the server's stop, answers already made (a command's "the host is
// shutting down") may still go out for this long; a client that does not read
// its answer cannot hold the host's end for longer.
constexpr auto kStopWriteGrace = std::chrono::milliseconds(500);

// The server's stop as its connections see it: a wait for input ends at
// once, while writes go on until a short grace after the stop.
class StopState {
public:
    void stop() {
        if (m_stopping) return;
        m_at = Clock::now();
        m_stopping = true;
    }
    bool stopping() const { return m_stopping; }
    // The end of the time writes may take: `until`, or sooner once stopped.
    Clock::time_point write_deadline(Clock::time_point until) const {
        return m_stopping ? std::min(until, m_at.load() + kStopWriteGrace) : until;
    }

private:
    std::atomic<Clock::time_point> m_at{Clock::time_point::max()};
    std::atomic<bool> m_stopping{false};
};

// The bytes of large bodies that the server's connections have taken in.
class BodyBudget {
public:
    // Waits for room up to kBodyWait, or until the server stops.
    bool take(std::size_t bytes, const StopState& stop) {
        const auto until = Clock::now() + kBodyWait;
        std::unique_lock lock(m_mutex);
        if (m_used + bytes > kBodiesInFlightBytes)
            log_info("brindlemar_desktop_lib", "a request body of " + std::to_string(bytes >> 20) +
                                                   " MiB waits while " + std::to_string(m_used >> 20) +
                                                   " MiB of others are taken in");
        while (m_used + bytes > kBodiesInFlightBytes) {
            if (stop.stopping() || Clock::now() >= until) return false;
            m_room.wait_for(lock, std::chrono::milliseconds(100));
        }
        m_used += bytes;
        return true;
    }
    void give(std::size_t bytes) {
        {
            std::lock_guard lock(m_mutex);
            m_used -= bytes;
        }
        m_room.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::size_t m_used = 0;
};

std::string error_body(const std::string& text) { return dump_lenient(Json{{"error", text}}); }

// Fans the host's events out to every open /events stream.
class EventStreams : public EventSink {
public:
    struct Stream {
        std::deque<std::string> queue;
        bool closed = false;
    };

    void emit(const std::string& event, const Json& payload) override {
        std::string frame = "data: " + dump_lenient(Json{{"event", event}, {"payload", payload}}, true) + "\n\n";
        std::lock_guard lock(m_mutex);
        for (auto& s : m_streams) s->queue.push_back(frame);
        m_cv.notify_all();
    }

    // A new stream, or nothing when kMaxEventStreams are open.
    std::shared_ptr<Stream> open() {
        std::lock_guard lock(m_mutex);
        if (m_streams.size() >= kMaxEventStreams) return nullptr;
        auto s = std::make_shared<Stream>();
        m_streams.push_back(s);
        return s;
    }

    void close(const std::shared_ptr<Stream>& s) {
        std::lock_guard lock(m_mutex);
        m_streams.remove(s);
    }

    void close_all() {
        std::lock_guard lock(m_mutex);
        for (auto& s : m_streams) s->closed = true;
        m_cv.notify_all();
    }

    // Next frame for `s`, or an empty text after a quiet second (a keep-alive
    // comment then goes out, which also notices a closed connection).
    std::optional<std::string> next(const std::shared_ptr<Stream>& s) {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(1), [&] { return !s->queue.empty() || s->closed; });
        if (s->closed) return std::nullopt;
        if (s->queue.empty()) return std::string(": keep-alive\n\n");
        std::string f = std::move(s->queue.front());
        s->queue.pop_front();
        return f;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::list<std::shared_ptr<Stream>> m_streams;
};

// A thread for each connection, up to kMaxConnectionThreads; the library's
// fixed pool would let a few dozen open streams or slow clients starve every
// command.
class ConnectionThreads : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(m_mutex);
        if (m_running >= kMaxConnectionThreads) {
            m_waiting.push_back(std::move(fn));
            return;
        }
        ++m_running;
        try {
            std::thread([this, fn = std::move(fn)]() mutable { run(std::move(fn)); }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the connection waits for a running one,
            // or, with none running, is served here.
            --m_running;
            if (m_running > 0) {
                m_waiting.push_back(std::move(fn));
                return;
            }
            lock.unlock();
            fn();
        }
    }

    // Waits until every connection has ended.
    void shutdown() override {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [&] { return m_running == 0; });
    }

private:
    void run(std::function<void()> fn) {
        for (;;) {
            fn();
            fn = nullptr;
            std::lock_guard lock(m_mutex);
            if (m_waiting.empty()) {
                --m_running;
                m_idle.notify_all();
                return;
            }
            fn = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_waiting;
    std::size_t m_running = 0;
};

// One accepted connection as the library's stream: reads go through a buffer
// and stop at the current request's deadline; the server's stop ends any wait
// for input at once and lets an answer out for a moment.
class Connection : public httplib::Stream {
public:
    Connection(int fd, const StopState& stop, BodyBudget& budget, std::chrono::milliseconds read_timeout,
               std::chrono::milliseconds write_timeout)
        : m_fd(fd), m_stop(stop), m_budget(budget), m_read_timeout(read_timeout), m_write_timeout(write_timeout) {}
    ~Connection() override { end_request(); }

    // Waits up to `idle` for the next request to begin; true when it has.
    bool wait_for_request(std::chrono::seconds idle) {
        if (m_off < m_len) return true;
        return wait(POLLIN, Clock::now() + idle);
    }

    void start_request() {
        m_deadline = Clock::now() + kRequestDeadline;
        m_timed_out = false;
        m_written = 0;
        m_read = 0;
        m_too_large = false;
    }

    bool timed_out() const { return m_timed_out; }

    // Counts the current request's body against the budget, once; false
    // when it does not fit. A small body always does.
    bool admit(std::size_t declared) const {
        if (m_admitted || declared < kLargeBodyBytes) return true;
        if (!m_budget.take(declared, m_stop)) return false;
        m_admitted = declared;
        // The time the body has to arrive starts once it is let in.
        m_deadline = Clock::now() + kRequestDeadline;
        return true;
    }

    // After an answer: the body's bytes go back to the budget, and the
    // memory a large request took goes back to the system (the allocator
    // keeps freed memory in each thread's arena otherwise).
    void end_request() const {
        if (!m_admitted) return;
        m_budget.give(m_admitted);
        m_admitted = 0;
        malloc_trim(0);
    }

    // A request refused before its body was read leaves that body on the
    // connection, where it would be taken for the start of the next request:
    // such a connection ends after its answer.
    void close_after_answer() const { m_close_after_answer = true; }
    bool closing() const { return m_close_after_answer; }
    // True once the request ran past kMaxBodyBytes (the library enforces its
    // limit only on a declared length, not on a chunked body).
    bool too_large() const { return m_too_large; }
    std::size_t written() const { return m_written; }

    // After an answer to a request that was not read to its end: closing
    // with unread input would reset the connection and could lose the
    // answer, so our side is shut first and the rest is read and dropped
    // for a little while.
    void linger() {
        ::shutdown(m_fd, SHUT_WR);
        const auto until = Clock::now() + std::chrono::seconds(2);
        char sink[4096];
        while (wait(POLLIN, until) && receive(sink, sizeof sink) > 0) {
        }
    }

    bool is_readable() const override { return m_off < m_len || const_cast<Connection*>(this)->wait_readable(); }

    bool is_writable() const override { return wait(POLLOUT, Clock::now() + m_write_timeout); }

    ssize_t read(char* ptr, size_t size) override {
        if (m_read > kMaxBodyBytes + kHeaderAllowance) {
            m_too_large = true;
            return -1;
        }
        if (m_off == m_len) {
            if (!wait_readable()) return -1;
            if (size >= sizeof m_buffer) {
                ssize_t n = receive(ptr, size);
                if (n > 0) m_read += static_cast<std::size_t>(n);
                return n;
            }
            ssize_t n = receive(m_buffer, sizeof m_buffer);
            if (n <= 0) return n;
            m_off = 0;
            m_len = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min(size, m_len - m_off);
        std::memcpy(ptr, m_buffer + m_off, n);
        m_off += n;
        m_read += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do n = ::send(m_fd, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n > 0) m_written += static_cast<std::size_t>(n);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(getsockname, ip, port); }
    socket_t socket() const override { return m_fd; }

private:
    bool wait_readable() {
        auto until = std::min(m_deadline, Clock::now() + m_read_timeout);
        if (wait(POLLIN, until)) return true;
        if (Clock::now() >= m_deadline) m_timed_out = true;
        return false;
    }

    // Polls for `events` until `until`, in short slices so that a stopping
    // server is noticed.
    bool wait(short events, Clock::time_point until) const {
        for (;;) {
            if (events == POLLOUT)
                until = m_stop.write_deadline(until);
            else if (m_stop.stopping())
                return false;
            // Rounded up: a wait must not end before `until`. A thread that
            // wakes past it on a busy machine still looks once: what has
            // arrived meanwhile is served, not dropped with its connection.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{m_fd, events, 0};
            int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 100)));
            if (r > 0) return true;
            if (left <= 0 || (r < 0 && errno != EINTR)) return false;
        }
    }

    ssize_t receive(char* ptr, size_t size) {
        ssize_t n;
        do n = ::recv(m_fd, ptr, size, 0);
        while (n < 0 && errno == EINTR);
        return n;
    }

    template <typename Query>
    void address(Query query, std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        ip.clear();
        port = 0;
        if (query(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.ss_family != AF_INET) return;
        const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) ip = text;
        port = ntohs(in->sin_port);
    }

    int m_fd;
    const StopState& m_stop;
    BodyBudget& m_budget;
    mutable std::size_t m_admitted = 0;
    std::chrono::milliseconds m_read_timeout;
    std::chrono::milliseconds m_write_timeout;
    mutable Clock::time_point m_deadline = Clock::time_point::max();
    bool m_timed_out = false;
    mutable bool m_close_after_answer = false;
    std::size_t m_written = 0;
    std::size_t m_read = 0;
    bool m_too_large = false;
    char m_buffer[4096];
    std::size_t m_off = 0;
    std::size_t m_len = 0;
};

// The connection this thread serves, for the error handler.
thread_local const Connection* t_connection = nullptr;

// The library's server with connections served through Connection, on
// sockets with Nagle's algorithm off: a reply on a kept-alive connection
// must not wait for the client's delayed acknowledgement.
class HttpServer : public httplib::Server {
public:
    HttpServer(const StopState& stop, BodyBudget& budget) : m_stop(stop), m_budget(budget) {}

    // The library listens with a backlog of 5: a burst of connections then
    // overflows the queue, and the system resets some of them (its SYN
    // cookies fail) before they are ever served. Listening again on the
    // bound socket widens the queue.
    void widen_backlog() {
        if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        int one = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Connection conn(sock, m_stop, m_budget, std::chrono::seconds(read_timeout_sec_),
                        std::chrono::seconds(write_timeout_sec_));
        t_connection = &conn;
        bool ok = false;
        for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
            const bool first = left == keep_alive_max_count_;
            if (!conn.wait_for_request(first ? std::chrono::seconds(keep_alive_timeout_sec_) : kKeptAliveIdle)) break;
            conn.start_request();
            bool closed = false;
            ok = process_request(conn, left == 1, closed, nullptr);
            conn.end_request();
            if (conn.timed_out()) {
                if (conn.written() == 0) {
                    static const std::string body = error_body(kLateRequest);
                    conn.write_format(
                        "HTTP/1.1 408 Request Timeout\r\nContent-Type: application/json\r\n"
                        "Content-Length: %zu\r\nConnection: close\r\n\r\n",
                        body.size());
                    conn.write(body.data(), body.size());
                }
                break;
            }
            if (!ok || closed || conn.closing()) break;
        }
        t_connection = nullptr;
        if (conn.timed_out() || conn.too_large() || conn.closing()) conn.linger();
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }

    const StopState& m_stop;
    BodyBudget& m_budget;
};

// The body size a request declares; a chunked body, whose size is known
// only once it is read, is counted as the largest allowed.
std::size_t declared_body(const httplib::Request& req) {
    if (req.has_header("Content-Length"))
        return static_cast<std::size_t>(std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10));
    return req.has_header("Transfer-Encoding") ? kMaxBodyBytes : 0;
}

bool is_json_content_type(const std::string& value) {
    std::string media = value.substr(0, value.find(';'));
    while (!media.empty() && media.back() == ' ') media.pop_back();
    for (auto& c : media) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return media == "application/json";
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// True when an Accept-Encoding value takes Brotli ("br", not "br;q=0").
bool accepts_brotli(std::string_view header) {
    while (!header.empty()) {
        auto comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        auto semi = item.find(';');
        if (lower(trim_http_space(item.substr(0, semi))) != "br") continue;
        if (semi == std::string_view::npos) return true;
        std::string params = lower(item.substr(semi + 1));
        auto q = params.find("q=");
        return q == std::string::npos || std::strtod(params.c_str() + q + 2, nullptr) > 0;
    }
    return false;
}

// Sends `body` as it is: the library compresses a plain body itself when the
// client accepts it, which for the stored assets would compress them twice
// and for every reply would cost more time than it saves on the loopback.
void send_as_is(httplib::Response& res, std::shared_ptr<const std::string> owner, std::string_view body,
                const std::string& type) {
    res.set_content_provider(body.size(), type,
                             [owner = std::move(owner), body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(body.data() + offset, length);
                             });
}

void send_text(httplib::Response& res, std::string text, const std::string& type) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    std::string_view view = *owned;
    send_as_is(res, std::move(owned), view, type);
}

void send_error(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    send_text(res, error_body(text), "application/json");
}

bool same_secret(std::string_view given, const std::string& token) {
    return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// Why the port could not be bound: a second bind, without the library's
// options, tells a port in use from other failures.
std::string bind_failure(int port) {
    if (port > 0) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool in_use = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
        if (fd >= 0) ::close(fd);
        if (in_use) return "the preview port " + std::to_string(port) + " is in use";
    }
    return "cannot listen on 127.0.0.1:" + std::to_string(port);
}

}  // namespace

std::string new_preview_token() {
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes for the preview token");
    // Base64url without padding, so that the token goes into an address as it is.
    return base64url_encode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
}

struct PreviewServer::Impl {
    App& app;
    shell::Bridge& bridge;
    std::string token;
    StopState stop_state;
    BodyBudget budget;
    HttpServer server{stop_state, budget};
    int port = -1;
    std::string error;
    std::shared_ptr<EventStreams> events = std::make_shared<EventStreams>();

    Impl(App& a, shell::Bridge& b, std::string t) : app(a), bridge(b), token(std::move(t)) {}

    // Only this machine's own names for this server: a page of another site
    // that resolves its name to 127.0.0.1 must not reach the host.
    bool host_ok(const httplib::Request& req) const {
        std::string host = req.get_header_value("Host");
        const std::string p = ":" + std::to_string(port);
        return host == "127.0.0.1" + p || host == "localhost" + p;
    }

    bool origin_ok(const httplib::Request& req) const {
        if (!req.has_header("Origin")) return true;
        std::string origin = req.get_header_value("Origin");
        const std::string p = ":" + std::to_string(port);
        return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
    }

    // The page and its files are served to anyone who may reach the server;
    // a command needs the run's token as a bearer credential, and the event
    // stream (which a browser opens without headers of its own) in its query.
    bool authorized(const httplib::Request& req) const {
        if (req.path == "/events") return same_secret(req.get_param_value("token"), token);
        if (req.method == "GET" || req.method == "HEAD") return true;
        const std::string value = req.get_header_value("Authorization");
        constexpr std::string_view scheme = "bearer ";
        if (value.size() < scheme.size() || lower(value.substr(0, scheme.size())) != scheme) return false;
        return same_secret(trim_http_space(value.substr(scheme.size())), token);
    }

    // Takes the request's body into the budget, or answers that it does not
    // fit (its body is then left unread, and the connection ends).
    bool admit(const httplib::Request& req, httplib::Response& res) const {
        if (!t_connection || t_connection->admit(declared_body(req))) return true;
        t_connection->close_after_answer();
        res.set_header("Connection", "close");
        res.set_header("Retry-After", "1");
        send_error(res, 503,
                   "the host is still taking in other large requests (" + std::to_string(kBodiesInFlightBytes >> 20) +
                       " MiB at once at most): send this one again once they are answered");
        return false;
    }
};

PreviewServer::PreviewServer(App& app, shell::Bridge& bridge, int port, std::string token)
    : m(std::make_unique<Impl>(app, bridge, std::move(token))) {
    app.set_events(m->events);
    auto& s = m->server;
    s.new_task_queue = [] { return new ConnectionThreads(); };
    s.set_tcp_nodelay(true);
    // The library also sets SO_REUSEPORT, with which a second host on the
    // same port would share its requests with this one.
    s.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    s.set_payload_max_length(kMaxBodyBytes);
    s.set_keep_alive_max_count(kMaxRequestsPerConnection);
    Impl* impl = m.get();

    s.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        // HTTP/1.1 has one Host per request: with two, which one the check
        // read would be a guess.
        if (req.get_header_value_count("Host") > 1) {
            if (t_connection) t_connection->close_after_answer();
            res.set_header("Connection", "close");
            send_error(res, 400, "the request has more than one Host header");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!impl->host_ok(req) || !impl->origin_ok(req)) {
            if (t_connection) t_connection->close_after_answer();
            res.set_header("Connection", "close");
            res.status = 403;
            send_text(res, "forbidden", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!impl->authorized(req)) {
            if (t_connection) t_connection->close_after_answer();
            res.set_header("Connection", "close");
            res.set_header("WWW-Authenticate", "Bearer");
            send_error(res, 401, "the preview token is missing or wrong");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!impl->admit(req, res)) return httplib::Server::HandlerResponse::Handled;
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // A client that waits for "100 Continue" before it sends its body is told
    // to go on once its body fits; the guards above still come first.
    s.set_expect_100_continue_handler([impl](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value_count("Host") > 1 || !impl->host_ok(req) || !impl->origin_ok(req) ||
            !impl->authorized(req))
            return 100;
        return impl->admit(req, res) ? 100 : 503;
    });

    // The library answers a body over the limit itself, with no text (and a
    // chunked one cut off by Connection as a bad request).
    s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // A request cut off at its deadline is answered as such, not as the
        // bad request the library takes it for.
        if (t_connection && t_connection->timed_out()) {
            send_error(res, 408, kLateRequest);
            return httplib::Server::HandlerResponse::Handled;
        }
        bool too_large = res.status == 413 || (t_connection && t_connection->too_large());
        if (too_large) {
            send_error(res, 413, "the request body is larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The library's own refusals come without a body; every answer of
        // this server says what went wrong in the same JSON.
        if (res.body.empty() && !res.content_provider_) {
            if (res.status == 404) {
                send_error(res, 404, "not found");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (res.status == 414) {
                // The rest of the request was not read: the connection ends after the answer.
                if (t_connection) t_connection->close_after_answer();
                res.set_header("Connection", "close");
                send_error(res, 414,
                           "the request line is longer than " + std::to_string(kMaxRequestLineBytes) + " bytes");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }));

    // A handler that throws is answered as a failure of the host, in JSON
    // like every other answer (the library's own would be an empty body).
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
        std::string why = "unknown error";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
        }
        log_error("brindlemar_desktop_lib", "a preview request failed: " + replace_invalid_utf8(why));
        send_error(res, 500, "the host could not answer: " + why);
    });

    s.Get("/events", [impl](const httplib::Request&, httplib::Response& res) {
        auto stream = impl->events->open();
        if (!stream) {
            send_error(res, 503, "too many event streams are open (" + std::to_string(kMaxEventStreams) + ")");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [impl, stream](size_t, httplib::DataSink& sink) {
                auto frame = impl->events->next(stream);
                if (!frame) {
                    sink.done();
                    return true;
                }
                return sink.write(frame->data(), frame->size());
            },
            [impl, stream](bool) { impl->events->close(stream); });
    });

    s.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
        const std::string key = assets::request_key(req.path);
        auto stored = assets::compressed(key);
        if (!stored) {
            send_error(res, 404, "not found");
            return;
        }
        // The build names every file under /assets/ after its content, so a
        // browser may keep those for good (a new build names them anew); the
        // page, which names them, and the untagged files are read afresh.
        res.set_header("Cache-Control",
                       key.starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-store");
        res.set_header("Vary", "Accept-Encoding");
        if (accepts_brotli(req.get_header_value("Accept-Encoding"))) {
            res.set_header("Content-Encoding", "br");
            send_as_is(res, nullptr, *stored, assets::mime_type(key));
            return;
        }
        auto bytes = assets::get(key);
        if (!bytes) {
            res.status = 500;
            send_text(res, "the stored file does not decompress", "text/plain");
            return;
        }
        send_text(res, std::move(*bytes), assets::mime_type(key));
    });

    s.Post(R"(/([^/]+))", [impl](const httplib::Request& req, httplib::Response& res) {
        if (!is_json_content_type(req.get_header_value("Content-Type"))) {
            send_error(res, 415, "commands take a JSON body (Content-Type: application/json)");
            return;
        }
        Json args;
        try {
            args = req.body.empty() ? Json::object() : parse_bounded<Json>(req.body);
        } catch (const JsonTooDeep& e) {
            send_error(res, 400, std::string("the request body ") + e.what());
            return;
        } catch (const Json::exception&) {
            send_error(res, 400, "the request body is not JSON");
            return;
        }
        // The text is read: a long one is not kept beside its parsed form
        // while the command runs. (The library's request is its own, not const.)
        std::string().swap(const_cast<std::string&>(req.body));
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        // The name comes from the address as decoded: "/%FF" names no command, and says so in UTF-8.
        impl->bridge.call(replace_invalid_utf8(req.matches[1].str()), std::move(args),
                          shell::Caller{true, shell::kMainWindow},
                          [promise](Reply r) { promise->set_value(std::move(r)); });
        // A command may wait for half an hour (an engine request); when the
        // host is stopping, its caller is told so instead of holding the
        // server open until it ends. The answer is a plain body: the library
        // writes no provided content once its server is stopping.
        while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (impl->stop_state.stopping()) {
                res.set_header("Connection", "close");
                // The command may still run to its end (a save the store has
                // taken is stored): its caller cannot be told it failed.
                res.set_content(error_body("the host is shutting down; the outcome of the command is unknown"),
                                "application/json");
                return;
            }
        }
        send_text(res, reply_envelope(future.get(), "{\"result\":", "{\"error\":"), "application/json");
    });

    if (port == 0)
        m->port = s.bind_to_any_port("127.0.0.1");
    else
        m->port = s.bind_to_port("127.0.0.1", port) ? port : -1;
    if (m->port < 0)
        m->error = bind_failure(port);
    else
        s.widen_backlog();
}

PreviewServer::~PreviewServer() {
    stop();
    m->app.set_events(nullptr);
}

int PreviewServer::port() const { return m->port; }

const std::string& PreviewServer::error() const { return m->error; }

bool PreviewServer::serve() { return m->port > 0 && m->server.listen_after_bind(); }

void PreviewServer::stop() {
    m->stop_state.stop();
    m->events->close_all();
    m->server.stop();
}

}  // namespace br
