#pragma once
// What the preview server holds its clients to: body sizes, deadlines and
// how many connections and event streams it serves at once.
#include <chrono>
#include <cstddef>

namespace br::preview {

using Clock = std::chrono::steady_clock;

// A request body may be as large as a long analysed match: a 5,000-turn match
// with ten evaluations and ten ranked plays for every turn is about 28 MiB.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
// Large bodies cost several times their size while they are read, parsed and
// worked on: those of at least kLargeBodyBytes are counted, and together
// they may hold at most kBodiesInFlightBytes (two of the largest). A request
// that would pass it waits, before its body is read, for the others to be
// answered, and is refused after kBodyWait; small commands are never
// counted and never wait.
constexpr std::size_t kLargeBodyBytes = std::size_t{1} << 20;
constexpr std::size_t kBodiesInFlightBytes = 2 * kMaxBodyBytes;
constexpr auto kBodyWait = std::chrono::seconds(60);
// Room for the request line and headers beside the body.
constexpr std::size_t kHeaderAllowance = std::size_t{1} << 20;
// Each request must arrive whole within this time; a client that drips its
// bytes is cut off instead of holding its connection for ever.
constexpr auto kRequestDeadline = std::chrono::seconds(10);
// Every connection gets a thread of its own up to this many, so that long
// event streams and slow clients never hold a command up; beyond it,
// connections wait for a thread.
constexpr std::size_t kMaxConnectionThreads = 256;
// Event streams open at once; a page needs one.
constexpr std::size_t kMaxEventStreams = 32;
// Requests one kept-alive connection may carry. The library's default of 5
// suits its fixed pool; with a thread for each connection nothing is gained
// by ending one, and a page whose connection closes after every fifth
// command pays a new connection (and a new thread here) on the next.
constexpr std::size_t kMaxRequestsPerConnection = 100000;

// How long a connection that has been answered is kept for its next request.
// A client keeps an idle connection for a time of its own (Node's fetch 4 s)
// and then sends on it without knowing whether this end still listens: were
// it closed here first, a request sent as it closes would be lost with no
// answer. So it is kept well past what clients keep. (Before its first
// request a connection waits only keep_alive_timeout_sec_.)
constexpr std::chrono::seconds kKeptAliveIdle{30};

constexpr const char* kLateRequest = "the request did not arrive in time";
// After the server's stop, answers already made (a command's "the host is
// shutting down") may still go out for this long; a client that does not read
// its answer cannot hold the host's end for longer.
constexpr auto kStopWriteGrace = std::chrono::milliseconds(500);

}  // namespace br::preview
