/*
 * Presents a connected socket as a stream whose waits are limited in time. read serves bytes from
 * m_buffer and refills it after wait_readable, while writes and lingering go through the same poll
 * loop in wait. start_request resets the deadline and counters for each request, admit reserves a
 * large body's bytes in the shared budget, and end_request gives them back.
 */
#include "preview_connection.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace br::preview {

namespace {

// query is getpeername or getsockname. If it fails or the address is not IPv4, ip stays empty and
// port 0.
template <typename Query>
void address(int fd, Query query, std::string& ip, int& port) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = 0;
    if (query(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.ss_family != AF_INET) return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) ip = text;
    port = ntohs(in->sin_port);
}

}  // namespace

bool Connection::wait_for_request(std::chrono::seconds idle) {
    // Bytes already buffered belong to the next request, and poll would not report them.
    if (m_off < m_len) return true;
    return wait(POLLIN, Clock::now() + idle);
}

void Connection::start_request() {
    m_deadline = Clock::now() + m_request_deadline;
    m_timed_out = false;
    m_written = 0;
    // m_off and m_len are left alone, since the buffer may already hold the start of this request.
    m_read = 0;
    m_too_large = false;
}

bool Connection::admit(std::size_t declared) const {
    // A nonzero m_admitted means this body is already counted; a second take would never be given
    // back.
    if (m_admitted || declared < kLargeBodyBytes) return true;
    if (!m_budget.take(declared, m_stop)) return false;
    m_admitted = declared;
    // The time the body has to arrive starts once it is let in.
    m_deadline = Clock::now() + m_request_deadline;
    return true;
}

void Connection::end_request() const {
    // The destructor calls this too, so a repeated call must not give the same bytes back twice.
    if (!m_admitted) return;
    m_budget.give(m_admitted);
    m_admitted = 0;
    malloc_trim(0);
}

void Connection::linger() {
    ::shutdown(m_fd, SHUT_WR);
    const auto until = Clock::now() + std::chrono::seconds(2);
    char sink[4096];
    while (wait(POLLIN, until) && receive(sink, sizeof sink) > 0) {
    }
}

bool Connection::is_readable() const { return m_off < m_len || const_cast<Connection*>(this)->wait_readable(); }

bool Connection::is_writable() const { return wait(POLLOUT, Clock::now() + m_write_timeout); }

ssize_t Connection::read(char* ptr, size_t size) {
    // m_read counts headers along with the body, hence the allowance on top of the body limit.
    if (m_read > kMaxBodyBytes + kHeaderAllowance) {
        m_too_large = true;
        return -1;
    }
    if (m_off == m_len) {
        if (!wait_readable()) return -1;
        // A read of 4096 bytes or more goes straight to the caller's memory; a smaller one fills
        // the buffer and leaves the rest for later reads.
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
    // With 300 bytes buffered, a read of 200 returns 200 and the next returns the other 100
    // without waiting.
    std::size_t n = std::min(size, m_len - m_off);
    std::memcpy(ptr, m_buffer + m_off, n);
    m_off += n;
    m_read += n;
    return static_cast<ssize_t>(n);
}

ssize_t Connection::write(const char* ptr, size_t size) {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(m_fd, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    // send may accept only part of the data, so the count follows n, not size.
    if (n > 0) m_written += static_cast<std::size_t>(n);
    return n;
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const { address(m_fd, getpeername, ip, port); }

void Connection::get_local_ip_and_port(std::string& ip, int& port) const { address(m_fd, getsockname, ip, port); }

bool Connection::wait_readable() {
    auto until = std::min(m_deadline, Clock::now() + m_read_timeout);
    if (wait(POLLIN, until)) return true;
    // Running into the read timeout alone leaves m_timed_out false; it marks the whole request's
    // deadline.
    if (Clock::now() >= m_deadline) m_timed_out = true;
    return false;
}

bool Connection::wait(short events, Clock::time_point until) const {
    for (;;) {
        // Recomputed on every pass, so a stop that comes during the wait shortens it.
        if (events == POLLOUT)
            until = m_stop.write_deadline(until);
        else if (m_stop.stopping())
            return false;
        // Rounded up: a wait must not end before `until`. A thread that
        // wakes past it on a busy machine still looks once: what has
        // arrived meanwhile is served, not dropped with its connection.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        // With 250 ms left and nothing arriving, this polls for about 100, 100 and 50 ms.
        pollfd p{m_fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 100)));
        // poll also reports a hang-up or an error here, so the following recv or send may still
        // fail or return 0.
        if (r > 0) return true;
        if (left <= 0 || (r < 0 && errno != EINTR)) return false;
    }
}

ssize_t Connection::receive(char* ptr, size_t size) {
    ssize_t n;
    do n = ::recv(m_fd, ptr, size, 0);
    while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace br::preview
