/*
 * Checks that the thread cap holds, that queued connections reuse the running threads, and that
 * shutdown waits for all work. A gate holds the first connections in place so the cap can be
 * observed.
 */
#include "preview_connection_threads.hpp"

#include "test_common.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace br::preview {
namespace {

TEST(PreviewConnectionThreads, ConnectionsBeyondTheCapWaitForARunningThread) {
    constexpr std::size_t cap = 2, connections = 6;
    ConnectionThreads threads(cap);
    std::mutex mutex;
    std::condition_variable gate_cv;
    bool gate_open = false;
    std::size_t running = 0, most = 0, done = 0;
    std::set<std::thread::id> thread_ids;
    for (std::size_t i = 0; i < connections; ++i) {
        threads.enqueue([&] {
            std::unique_lock lock(mutex);
            thread_ids.insert(std::this_thread::get_id());
            // Records the peak while the mutex is held, so a third connection running at once
            // would be seen.
            most = std::max(most, ++running);
            gate_cv.wait(lock, [&] { return gate_open; });
            --running;
            ++done;
        });
    }
    // Waits until both threads stand at the gate; opened sooner, the peak could stay below 2. The
    // other four are queued by then.
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(mutex);
        return running == cap;
    }));
    {
        std::lock_guard lock(mutex);
        gate_open = true;
    }
    gate_cv.notify_all();
    threads.shutdown();
    std::lock_guard lock(mutex);
    EXPECT_EQ(done, connections);
    EXPECT_EQ(most, cap);
    // The waiting connections were served by the threads already running.
    EXPECT_EQ(thread_ids.size(), cap);
}

TEST(PreviewConnectionThreads, ShutdownWithNothingRunningReturns) {
    ConnectionThreads threads;
    threads.shutdown();
    bool ran = false;
    threads.enqueue([&] { ran = true; });
    // The thread is detached, so only this wait makes it sound to read ran.
    threads.shutdown();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace br::preview
