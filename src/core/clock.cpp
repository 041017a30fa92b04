/*
 * Puts the system's steady clock behind the Clock interface, as one object without state that all
 * callers share.
 */
#include "clock.hpp"

#include <thread>

namespace br {

namespace {

class SteadyClock : public Clock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }
    bool wait_until(std::condition_variable& ready, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                    const std::function<bool()>& done) override {
        // Checks `done` before sleeping and after each wake-up, so a spurious wake-up does not end
        // the wait.
        return ready.wait_until(lock, deadline, done);
    }
    std::chrono::steady_clock::time_point steady(TimePoint deadline) override { return deadline; }
};

}  // namespace

Clock& real_clock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace br
