#pragma once
// The engine wire format: one JSON value per frame, a Content-Length header
// block and a body, JSON-RPC 2.0 messages inside.
#include "result.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace br::engine {

// Bodies are parsed into and written from the sorted-key JSON type, so that
// every object an engine sees or the page receives has its keys in byte order.
using SortedJson = nlohmann::json;

inline constexpr std::uint64_t MAX_FRAME_LEN = 67108864;  // 64 MiB
// A header line longer than this is refused like a malformed header.
inline constexpr std::size_t MAX_HEADER_LINE = 65536;

// Writes "Content-Length: N\r\n\r\n" and the body, retrying interrupted and
// partial writes. Fails with the platform's text.
Result<void> write_frame(int fd, const std::string& body);

// The same on a non-blocking descriptor: while the pipe is full it waits,
// but no longer than `deadline`, and gives up at once when `wake_fd`
// (when given) becomes readable.
enum class WriteFault { Io, TimedOut, Woken };
struct WriteError {
    WriteFault fault;
    std::string text;  // the platform's text for Io
};
std::optional<WriteError> write_frame(int fd, const std::string& body, std::chrono::steady_clock::time_point deadline,
                                      int wake_fd = -1);

// The whole frame as bytes (header and body), for tests and for callers
// that write through other means.
std::string encode_frame(const std::string& body);

struct FrameBody {
    std::string bytes;
};
struct FrameEnd {};
enum class FrameErrorKind { InvalidData, UnexpectedEof, Io };
struct FrameError {
    FrameErrorKind kind;
    std::string text;
};
using FrameOutcome = std::variant<FrameBody, FrameEnd, FrameError>;

// Reads frames from a file descriptor through an 8192-byte buffer.
class FrameReader {
public:
    explicit FrameReader(int fd) : m_fd(fd) {}
    FrameOutcome read();

private:
    // 1 when a byte was taken, 0 at end of stream, -1 on error (errno kept).
    int fill();
    std::optional<std::string> m_error;
    int m_fd;
    char m_buf[8192];
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
};

// The request body: {"id":..,"jsonrpc":"2.0","method":..[,"params":..]},
// compact, keys sorted at every level; params absent or null are left out.
std::string build_request(std::uint64_t id, const std::string& method, const SortedJson* params);

struct Response {
    std::uint64_t id;
};
struct Progress {
    SortedJson params;  // null when the notification had none
};
struct Other {};
using Message = std::variant<Response, Progress, Other>;

Message classify(const SortedJson& message);

// The outcome of one response: the result, or the error text.
struct ResponseOutcome {
    bool ok;
    SortedJson result;
    std::string error;
};
ResponseOutcome read_response(const SortedJson& message);

// The response made inside the host when a process's output ends.
SortedJson failure_response(const std::string& engine_id, std::uint64_t id, const std::string& reason);

}  // namespace br::engine
