// The end of an engine program: reaped as soon as its output ends, waited
// for on a polite stop, killed otherwise. A reaped pid is never signalled.
#include "engine_process_parts.hpp"

#include "logging.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace br::engine {

// Waiting without reaping keeps the pid ours meanwhile.
void reap_when_exited(ChildProcess& child) {
    siginfo_t info{};
    int r;
    do {
        // This wait can last as long as the engine runs, so it happens before the mutex is taken;
        // holding it would block finished() and kill_and_reap().
        r = ::waitid(P_PID, static_cast<id_t>(child.process.pid()), &info, WEXITED | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    std::lock_guard lock(child.mutex);
    // Either of those may have reaped the child between the wait and the lock.
    if (child.process.running()) child.process.try_wait();
}

EngineProcess::~EngineProcess() {
    {
        std::lock_guard lock(m_progress->mutex);
        // The detached reader thread shares this target and can outlive the object, so the pointer
        // is cleared under the lock.
        m_progress->app = nullptr;
    }
    kill_and_reap();
}

void EngineProcess::wait_exit(Clock::TimePoint deadline) {
    UniqueFd exited;
    {
        std::lock_guard lock(m_child->mutex);
        if (!m_child->process.running()) return;
        // Opened under the lock, while the pid cannot be reaped and reused; afterwards the
        // descriptor still refers to this same process.
        exited.reset(static_cast<int>(::syscall(SYS_pidfd_open, m_child->process.pid(), 0)));
    }
    if (!exited) return;
    pollfd fd{exited.get(), POLLIN, 0};
    while (true) {
        // Rounded up, so 0.4 ms left polls for 1 ms instead of ending early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - m_clock->now());
        if (left.count() <= 0) break;
        int r = ::poll(&fd, 1, static_cast<int>(left.count()));
        // A timeout or an interrupted poll goes round again to recheck the clock.
        if (r != 0 && !(r < 0 && errno == EINTR)) break;
    }
}

void EngineProcess::kill_and_reap() {
    m_pending->stopping = true;
    std::lock_guard lock(m_child->mutex);
    Process& child = m_child->process;
    if (!child.running()) return;
    if (int err = child.signal(SIGKILL))
        log_error(LOG_TARGET, std::string("cannot kill engine child: ") + std::strerror(err));
    if (!child.wait())
        log_error(LOG_TARGET,
                  std::string("cannot wait for engine child to exit: ") + std::strerror(child.wait_error()));
}

bool EngineProcess::finished() {
    {
        std::lock_guard lock(m_child->mutex);
        Process& child = m_child->process;
        // A failed wait also counts as finished.
        if (!child.running() || child.try_wait() || child.wait_error()) return true;
    }
    std::lock_guard lock(m_pending->mutex);
    // A child still running is finished too once its end is recorded here.
    return m_pending->ended.has_value();
}

}  // namespace br::engine
