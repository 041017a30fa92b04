/*
 * Limits the body bytes held at once: take reserves room, waiting while there is too little, and
 * give returns it and wakes the waiters. Each successful take needs a give of the same size.
 */
#include "preview_body_budget.hpp"

#include "logging.hpp"

#include <string>

namespace br::preview {

bool BodyBudget::take(std::size_t bytes, const StopState& stop) {
    const auto until = Clock::now() + kBodyWait;
    std::unique_lock lock(m_mutex);
    if (m_used + bytes > kBodiesInFlightBytes)
        log_info("brindlemar_desktop_lib", "a request body of " + std::to_string(bytes >> 20) + " MiB waits while " +
                                               std::to_string(m_used >> 20) + " MiB of others are taken in");
    // A take that fits never enters this loop, so it succeeds even on a stopped server.
    while (m_used + bytes > kBodiesInFlightBytes) {
        if (stop.stopping() || Clock::now() >= until) return false;
        m_room.wait_for(lock, std::chrono::milliseconds(100));
    }
    m_used += bytes;
    return true;
}

void BodyBudget::give(std::size_t bytes) {
    {
        std::lock_guard lock(m_mutex);
        m_used -= bytes;
    }
    m_room.notify_all();
}

}  // namespace br::preview
