#pragma once
// The bytes of large bodies that the server's connections have taken in.
#include "preview_stop.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace br::preview {

class BodyBudget {
public:
    // Waits for room up to kBodyWait, or until the server stops.
    bool take(std::size_t bytes, const StopState& stop);
    void give(std::size_t bytes);

private:
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::size_t m_used = 0;
};

}  // namespace br::preview
