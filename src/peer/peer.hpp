#pragma once
// The peer link: one TCP connection between two copies of the application on
// a local network. One side offers (listens), the other joins; each sends and
// receives lines of UTF-8 text. The page drives it through four commands and
// hears about it through the events peer:connected, peer:message and
// peer:disconnected.
#include "app.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace br::peer {

inline constexpr std::uint16_t DEFAULT_PEER_PORT = 47800;
// The most one framed line may take, its line feed included.
inline constexpr std::size_t MAX_PEER_LINE = 65536;
inline constexpr const char* kTarget = "brindlemar_desktop_lib::peer";

// One owned socket descriptor; closed when dropped.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    Socket(Socket&& o) noexcept : m_fd(o.release()) {}
    Socket& operator=(Socket&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

    int fd() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);
    // Shuts both directions down (a failure is of no interest) and closes.
    void shutdown_and_close();

private:
    int m_fd = -1;
};

struct PeerLink {
    std::optional<Socket> stream;    // the write handle of a connected link
    std::optional<Socket> listener;  // the handle that withdraws an open offer
};

// How much the link takes from the other side before it ends the link: a
// burst of `lines` lines and `bytes` bytes, given back at `lines_per_second`
// and `bytes_per_second`. The page handles every line it is told of, so a
// peer that floods it would hold up the game; a game sends a few short lines
// a turn, far inside these.
struct LineBudget {
    double lines = 100;
    double lines_per_second = 20;
    double bytes = 1 << 20;
    double bytes_per_second = 1 << 16;
};

// A budget spent by one link's received lines, each line counted with its
// line feed (empty lines too).
class LineMeter {
public:
    using Clock = std::chrono::steady_clock;
    enum class Over { No, Lines, Bytes };

    LineMeter(const LineBudget& budget, Clock::time_point now)
        : m_budget(budget), m_lines(budget.lines), m_bytes(budget.bytes), m_at(now) {}
    // Spends one line of `size` bytes; says which budget it would overdraw,
    // and then spends nothing.
    Over take(std::size_t size, Clock::time_point now);
    std::uint64_t lines_taken() const { return m_lines_taken; }
    std::uint64_t bytes_taken() const { return m_bytes_taken; }

private:
    LineBudget m_budget;
    double m_lines, m_bytes;
    Clock::time_point m_at;
    std::uint64_t m_lines_taken = 0, m_bytes_taken = 0;
};

// The reason a link ends with when the other side overdraws its budget.
std::string overdrawn(const LineBudget& budget, LineMeter::Over over);

// What a recording of a link found when it held the lock.
enum class Recorded { Yes, Stale, Poisoned };

struct PeerState {
    std::mutex link_mutex;
    std::optional<PeerLink> link;
    std::atomic<std::uint64_t> generation{0};
    bool poisoned = false;  // a holder failed while holding the lock
    // The accept and reader threads still running for this state; each ends
    // once its socket is shut down, so after a disconnect this falls to 0.
    std::atomic<int> threads{0};

    // A write the other side does not take within this ends the link, so a
    // peer that stops reading never holds the window or the other commands.
    std::chrono::milliseconds send_timeout{10000};
    // An offer's first connection must send its accept within this (a join,
    // the offer), or it is let go: a stranger or a port scan must not hold
    // the offer, whatever else it sends.
    std::chrono::milliseconds handshake_timeout{30000};
    std::chrono::milliseconds connect_timeout{5000};
    LineBudget line_budget;

    static std::shared_ptr<PeerState> create() { return std::make_shared<PeerState>(); }

    // Records a new link in place of the old one, but only while `generation`
    // is still current: a thread whose offer was withdrawn meanwhile records
    // nothing, and the sockets it brought are closed.
    Recorded set_link(std::optional<Socket> stream, std::optional<Socket> listener, std::uint64_t generation);
    std::optional<PeerLink> take_link();
};

// The addresses to read out for an offer on `port`: the outbound IPv4 address
// first, then every other non-loopback IPv4 address, then 127.0.0.1.
std::vector<std::string> local_addresses(std::uint16_t port);

// The command bodies. A refusal is the `Error` with the page's text.
Result<Json> host(App& app, const std::shared_ptr<PeerState>& state, std::optional<std::uint16_t> port);
Result<void> join(App& app, const std::shared_ptr<PeerState>& state, const std::string& address);
Result<void> send(App& app, const std::shared_ptr<PeerState>& state, const std::string& line);
// Several lines in one write, in order: a side that has two messages at once
// (a commitment and its reveal) pays one command for both. Every line is
// checked before any is sent, so a refused batch sends nothing.
Result<void> send(App& app, const std::shared_ptr<PeerState>& state, const std::vector<std::string>& lines);
void disconnect(App& app, PeerState& state, const std::string& reason);

}  // namespace br::peer
