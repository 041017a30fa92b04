/*
 * Serves one accepted socket from first request to close, on the thread that calls it. Each round
 * waits for input, starts the request, lets the library process it and ends it, so that its share
 * of the body budget is returned before the next wait.
 */
#include "preview_http_server.hpp"

#include "preview_http.hpp"
#include "preview_limits.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace br::preview {

namespace {

// One per thread, so handlers running inside process_request find their own connection without a
// lock.
thread_local const Connection* t_connection = nullptr;

}  // namespace

const Connection* current_connection() { return t_connection; }

void HttpServer::widen_backlog() {
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

bool HttpServer::process_and_close_socket(socket_t sock) {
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
        // The second argument tells the library that this is the last request the connection may
        // carry.
        ok = process_request(conn, left == 1, closed, nullptr);
        conn.end_request();
        if (conn.timed_out()) {
            // Only with nothing written can a whole 408 still be sent; after that it would land
            // inside another answer.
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
    // Cleared before conn is destroyed, so the pointer never dangles.
    t_connection = nullptr;
    // These endings can leave input unread, and closing a TCP socket with unread input may reset
    // it and lose the answer, so linger comes before the close.
    if (conn.timed_out() || conn.too_large() || conn.closing()) conn.linger();
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace br::preview
