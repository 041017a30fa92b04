#pragma once
// The server's stop as its connections see it: a wait for input ends at
// once, while writes go on until a short grace after the stop.
#include "preview_limits.hpp"

#include <algorithm>
#include <atomic>

namespace br::preview {

class StopState {
public:
    void stop() {
        if (m_stopping) return;
        m_at = Clock::now();
        m_stopping = true;
    }
    bool stopping() const { return m_stopping; }
    // The end of the time writes may take: `until`, or sooner once stopped.
    Clock::time_point write_deadline(Clock::time_point until) const {
        return m_stopping ? std::min(until, m_at.load() + kStopWriteGrace) : until;
    }

private:
    std::atomic<Clock::time_point> m_at{Clock::time_point::max()};
    std::atomic<bool> m_stopping{false};
};

}  // namespace br::preview
