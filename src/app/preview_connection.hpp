#pragma once
// One accepted connection as the library's stream: reads go through a buffer
// and stop at the current request's deadline; the server's stop ends any wait
// for input at once and lets an answer out for a moment.
#include "preview_body_budget.hpp"
#include "preview_limits.hpp"
#include "preview_stop.hpp"

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace br::preview {

class Connection : public httplib::Stream {
public:
    Connection(int fd, const StopState& stop, BodyBudget& budget, std::chrono::milliseconds read_timeout,
               std::chrono::milliseconds write_timeout, std::chrono::milliseconds request_deadline = kRequestDeadline)
        : m_fd(fd),
          m_stop(stop),
          m_budget(budget),
          m_read_timeout(read_timeout),
          m_write_timeout(write_timeout),
          m_request_deadline(request_deadline) {}
    ~Connection() override { end_request(); }

    // Waits up to `idle` for the next request to begin; true when it has.
    bool wait_for_request(std::chrono::seconds idle);

    void start_request();

    bool timed_out() const { return m_timed_out; }

    // Counts the current request's body against the budget, once; false
    // when it does not fit. A small body always does.
    bool admit(std::size_t declared) const;

    // After an answer: the body's bytes go back to the budget, and the
    // memory a large request took goes back to the system (the allocator
    // keeps freed memory in each thread's arena otherwise).
    void end_request() const;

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
    void linger();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;

    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return m_fd; }

private:
    bool wait_readable();
    // Polls for `events` until `until`, in short slices so that a stopping
    // server is noticed.
    bool wait(short events, Clock::time_point until) const;
    ssize_t receive(char* ptr, size_t size);

    int m_fd;
    const StopState& m_stop;
    BodyBudget& m_budget;
    mutable std::size_t m_admitted = 0;
    std::chrono::milliseconds m_read_timeout;
    std::chrono::milliseconds m_write_timeout;
    std::chrono::milliseconds m_request_deadline;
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

}  // namespace br::preview
