#pragma once
// Where time decides what the host does (deadlines, retries, timeouts) it
// asks a Clock, so tests can move time on instead of waiting for it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace br {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    // The time deadlines are measured on.
    virtual TimePoint now() = 0;
    // Waits between two looks at something being waited for.
    virtual void sleep_for(std::chrono::milliseconds pause) = 0;
    // Waits on `ready`, with `lock` held, until `done` holds or `deadline`
    // has passed; whether `done` holds.
    virtual bool wait_until(std::condition_variable& ready, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                            const std::function<bool()>& done) = 0;
    // Where `deadline` falls on the system's steady clock, for the waits
    // that a system call times.
    virtual std::chrono::steady_clock::time_point steady(TimePoint deadline) = 0;
};

// The system's steady clock; shared by everything not handed another.
Clock& real_clock();

// A clock that moves only when told, or by the pauses taken on it: a wait
// for a deadline on it ends as soon as the deadline is reached.
class FakeClock : public Clock {
public:
    TimePoint now() override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    void sleep_for(std::chrono::milliseconds pause) override { advance(pause); }
    // Nothing else moves this clock, so a wait whose condition does not
    // hold yet moves it on to the deadline.
    bool wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, TimePoint deadline,
                    const std::function<bool()>& done) override {
        if (done()) return true;
        {
            std::lock_guard lock(m_mutex);
            if (m_now < deadline) m_now = deadline;
        }
        return done();
    }
    std::chrono::steady_clock::time_point steady(TimePoint deadline) override {
        auto left = deadline - now();
        return std::chrono::steady_clock::now() + (left.count() > 0 ? left : std::chrono::steady_clock::duration{});
    }
    void advance(std::chrono::steady_clock::duration by) {
        std::lock_guard lock(m_mutex);
        m_now += by;
    }

private:
    std::mutex m_mutex;
    TimePoint m_now{std::chrono::hours(1)};
};

}  // namespace br
