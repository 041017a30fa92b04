// The program's input: a pipe whose host end never blocks, so a write waits
// on its request's deadline, and an eventfd that tells writers to give up.
#include "engine_process_parts.hpp"

#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace br::engine {

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

int prepare_input(UniqueFd& input, UniqueFd& wake) {
    // Only the host's end is non-blocking: a write waits on the request's
    // deadline instead of blocking for as long as the engine does not read.
    ::fcntl(input.get(), F_SETFL, ::fcntl(input.get(), F_GETFL) | O_NONBLOCK);
    wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return wake ? 0 : errno;
}

std::optional<WriteError> EngineProcess::write_input(const std::string& body, Clock::TimePoint deadline) {
    std::unique_lock lock(m_stdin_mutex, std::defer_lock);
    if (!lock.try_lock_until(m_clock->steady(deadline))) return WriteError{WriteFault::TimedOut, {}};
    if (!m_stdin) return WriteError{WriteFault::Woken, {}};
    return write_frame(m_stdin.get(), body, m_clock->steady(deadline), m_wake.get());
}

void EngineProcess::close_input() {
    m_pending->stopping = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wake.get(), &one, sizeof one);
    // Writers were told to give up, so the lock comes free at once.
    std::lock_guard lock(m_stdin_mutex);
    m_stdin.reset();
}

}  // namespace br::engine
