#pragma once
// The peer link's managed state: no link yet, and the generation counter
// that every offer, join and disconnection advances. The link itself comes
// with peer play; until then there is never a player connected.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace br {

struct PeerState {
    std::mutex link_mutex;
    bool has_link = false;
    std::atomic<std::uint64_t> generation{0};

    static std::shared_ptr<PeerState> create() { return std::make_shared<PeerState>(); }
};

}  // namespace br
