#pragma once
// A file descriptor with one owner: closed when the owner goes, moved but
// never copied, so no descriptor is closed twice or left open.
#include <unistd.h>

#include <utility>

namespace br {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(m_fd, -1); }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// Both ends of a new pipe, made close-on-exec; the errno text when none
// could be made is in `error` (0 when both ends are open).
struct PipeEnds {
    UniqueFd read;
    UniqueFd write;
    int error = 0;
};
PipeEnds make_pipe();

}  // namespace br
