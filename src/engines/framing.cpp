/*
 * Turns message bodies into length-prefixed frames on a descriptor and back, and sorts the parsed
 * messages. A FrameReader keeps bytes it has read but not yet used from one read to the next, so a
 * stream must stay with the same reader. The caller parses the bytes of a FrameBody; classify then
 * tells replies from progress, and read_response turns a reply into a result or an error text.
 * failure_response makes a reply of the same shape, so it can take that path too.
 */
#include "framing.hpp"

#include "text.hpp"
#include "utf8.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace br::engine {

namespace {

// b must already be in lower case, since only a is folded, and only its ASCII letters.
bool iequals(const std::string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

std::optional<std::uint64_t> parse_length(const std::string& v) {
    std::size_t i = 0;
    if (i < v.size() && v[i] == '+') ++i;
    if (i == v.size()) return std::nullopt;
    std::uint64_t n = 0;
    for (; i < v.size(); ++i) {
        char c = v[i];
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so n never wraps: after 1844674407370955161 a final 5 gives
        // exactly UINT64_MAX and passes, while a 6 is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::string io_error_text(int err) { return std::strerror(err); }

}  // namespace

std::string encode_frame(const std::string& body) {
    std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

// After any error part of the frame may already be in the pipe, so a new frame on the same
// descriptor would be read as the rest of this one.
std::optional<WriteError> write_frame(int fd, const std::string& body, std::chrono::steady_clock::time_point deadline,
                                      int wake_fd) {
    // Header and body in one write where the pipe has room, so the engine
    // wakes once for the whole frame rather than once for each part.
    const std::string header = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    iovec parts[2] = {{const_cast<char*>(header.data()), header.size()}, {const_cast<char*>(body.data()), body.size()}};
    iovec* next = parts;
    int count = 2;
    while (count > 0) {
        ssize_t n = ::writev(fd, next, count);
        if (n >= 0) {
            auto done = static_cast<std::size_t>(n);
            // Steps over the parts written in full, then trims the one cut short. With a 23-byte
            // header and a 100-byte body, a write of 30 leaves the body 7 bytes in with 93 to go.
            // An empty body is stepped over together with the header.
            while (count > 0 && done >= next->iov_len) {
                done -= next->iov_len;
                ++next;
                --count;
            }
            if (count > 0) {
                next->iov_base = static_cast<char*>(next->iov_base) + done;
                next->iov_len -= done;
            }
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return WriteError{WriteFault::Io, io_error_text(errno)};
        // The pipe is full: wait until the reader makes room, the deadline
        // passes or the writer is told to give up.
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
        // Longest single wait; when it runs out the loop just tries the write again, so it is no
        // time limit by itself. It also keeps the value below within an int.
        int wait_ms = 60'000;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            // Rounded up, so that a remaining fraction of a millisecond still waits 1 ms instead
            // of counting as passed.
            auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left_ms.count() <= 0) return WriteError{WriteFault::TimedOut, {}};
            wait_ms = static_cast<int>(std::min<std::int64_t>(left_ms.count(), wait_ms));
        }
        int r = ::poll(fds, wake_fd >= 0 ? 2 : 1, wait_ms);
        if (r < 0 && errno != EINTR) return WriteError{WriteFault::Io, io_error_text(errno)};
        // Being told to stop wins even if the pipe has room again. Without a wake_fd this entry is
        // not polled and its revents stays 0.
        if (r > 0 && (fds[1].revents & POLLIN)) return WriteError{WriteFault::Woken, {}};
        // POLLERR or POLLHUP: the next write reports the closed pipe.
    }
    return std::nullopt;
}

Result<void> write_frame(int fd, const std::string& body) {
    auto error = write_frame(fd, body, std::chrono::steady_clock::time_point::max());
    if (!error) return {};
    return failed(error->text);
}

// Overwrites the whole buffer, so it may be called only once m_pos has reached m_len.
int FrameReader::fill() {
    while (true) {
        ssize_t n = ::read(m_fd, m_buf, sizeof m_buf);
        if (n > 0) {
            m_pos = 0;
            m_len = static_cast<std::size_t>(n);
            return 1;
        }
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        return -1;
    }
}

FrameOutcome FrameReader::read() {
    std::optional<std::uint64_t> length;
    while (true) {
        // One line, up to and including LF, or up to the end of the stream.
        std::string line;
        bool got_any = false;
        bool ended = false;
        while (true) {
            if (m_pos == m_len) {
                int r = fill();
                if (r < 0) return FrameError{FrameErrorKind::Io, io_error_text(errno)};
                if (r == 0) {
                    ended = true;
                    break;
                }
            }
            const char* start = m_buf + m_pos;
            const void* lf = std::memchr(start, '\n', m_len - m_pos);
            // Takes the LF too when there is one, otherwise all that is buffered, and the line
            // goes on after the next fill.
            std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : m_len - m_pos;
            line.append(start, take);
            m_pos += take;
            got_any = true;
            if (line.size() > MAX_HEADER_LINE) return FrameError{FrameErrorKind::InvalidData, "malformed frame header"};
            if (lf) break;
        }
        // The stream may end cleanly only between frames; once a length has been read, its end
        // means a frame was cut off.
        if (!got_any && ended) {
            if (length) return FrameError{FrameErrorKind::UnexpectedEof, "EOF inside frame header"};
            return FrameEnd{};
        }
        if (!is_valid_utf8(line)) return FrameError{FrameErrorKind::Io, "stream did not contain valid UTF-8"};
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty()) {
            // A blank line closes the header only after a length; earlier ones are skipped.
            if (length) break;
            if (ended) return FrameEnd{};
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string::npos) return FrameError{FrameErrorKind::InvalidData, "malformed frame header"};
        if (!iequals(std::string(trim_white_space(line.substr(0, colon))), "content-length")) {
            if (ended)
                return length ? FrameOutcome{FrameError{FrameErrorKind::UnexpectedEof, "EOF inside frame header"}}
                              : FrameOutcome{FrameEnd{}};
            continue;
        }
        auto n = parse_length(std::string(trim_white_space(line.substr(colon + 1))));
        if (!n) return FrameError{FrameErrorKind::InvalidData, "bad Content-Length"};
        // Checked before the body is allocated, so a huge announced length costs no memory.
        // Exactly MAX_FRAME_LEN still passes.
        if (*n > MAX_FRAME_LEN) return FrameError{FrameErrorKind::InvalidData, "frame too large"};
        // A repeated Content-Length replaces the one before.
        length = *n;
        if (ended) return FrameError{FrameErrorKind::UnexpectedEof, "EOF inside frame header"};
    }

    std::string body(static_cast<std::size_t>(*length), '\0');
    std::size_t have = 0;
    while (have < body.size()) {
        if (m_pos == m_len) {
            int r = fill();
            if (r < 0) return FrameError{FrameErrorKind::Io, io_error_text(errno)};
            if (r == 0) return FrameError{FrameErrorKind::UnexpectedEof, "failed to fill whole buffer"};
        }
        // Never takes more than this body needs: with 100 bytes buffered and 60 missing, the other
        // 40 stay for the next read.
        std::size_t take = std::min(m_len - m_pos, body.size() - have);
        std::memcpy(body.data() + have, m_buf + m_pos, take);
        m_pos += take;
        have += take;
    }
    return FrameBody{std::move(body)};
}

std::string build_request(std::uint64_t id, const std::string& method, const SortedJson* params) {
    SortedJson request = SortedJson::object();
    request["id"] = id;
    request["jsonrpc"] = "2.0";
    request["method"] = method;
    if (params && !params->is_null()) request["params"] = *params;
    return request.dump();
}

Message classify(const SortedJson& message) {
    if (!message.is_object()) return Other{};
    auto id = message.find("id");
    // The id must be a non-negative integer, as build_request writes it; a reply with a string or
    // negative id becomes Other.
    if (id != message.end() && id->is_number_unsigned() && (message.contains("result") || message.contains("error")))
        return Response{id->get<std::uint64_t>()};
    auto method = message.find("method");
    if (method != message.end() && method->is_string() && method->get_ref<const std::string&>() == "progress") {
        auto params = message.find("params");
        return Progress{params == message.end() ? SortedJson() : *params};
    }
    return Other{};
}

ResponseOutcome read_response(const SortedJson& message) {
    // error is looked for first, so it wins over a result in the same message.
    if (auto e = message.find("error"); e != message.end()) return {false, nullptr, "engine error: " + e->dump()};
    if (auto r = message.find("result"); r != message.end()) return {true, *r, {}};
    return {false, nullptr, "response carried neither result nor error"};
}

// Read back through read_response, engine "a" with reason "exited" gives: engine error:
// {"message":"a: exited"}.
SortedJson failure_response(const std::string& engine_id, std::uint64_t id, const std::string& reason) {
    SortedJson m = SortedJson::object();
    m["error"] = SortedJson{{"message", engine_id + ": " + reason}};
    m["id"] = id;
    m["jsonrpc"] = "2.0";
    return m;
}

}  // namespace br::engine
