/*
 * Runs each queued connection on a detached thread until the cap is reached, then queues the rest
 * for running threads to pick up as they finish. One mutex guards the count and the queue.
 */
#include "preview_connection_threads.hpp"

#include <system_error>
#include <thread>

namespace br::preview {

void ConnectionThreads::enqueue(std::function<void()> fn) {
    std::unique_lock lock(m_mutex);
    if (m_running >= m_max_threads) {
        m_waiting.push_back(std::move(fn));
        return;
    }
    // Counted before the thread starts, so a shutdown right after enqueue already waits for it.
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

void ConnectionThreads::shutdown() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_running == 0; });
}

void ConnectionThreads::run(std::function<void()> fn) {
    for (;;) {
        fn();
        // Releases what the finished connection captured before the lock is taken and the next one
        // is awaited.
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

}  // namespace br::preview
