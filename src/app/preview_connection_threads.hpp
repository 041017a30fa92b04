#pragma once
// A thread for each connection, up to kMaxConnectionThreads; the library's
// fixed pool would let a few dozen open streams or slow clients starve every
// command.
#include "preview_limits.hpp"

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace br::preview {

class ConnectionThreads : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::size_t max_threads = kMaxConnectionThreads) : m_max_threads(max_threads) {}

    void enqueue(std::function<void()> fn) override;
    // Waits until every connection has ended.
    void shutdown() override;

private:
    void run(std::function<void()> fn);

    const std::size_t m_max_threads;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_waiting;
    std::size_t m_running = 0;
};

}  // namespace br::preview
