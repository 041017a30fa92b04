#include "framing.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace br::engine {

namespace {

bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    while (i < n) {
        unsigned char c = p[i];
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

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
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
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

std::optional<std::string> write_frame(int fd, const std::string& body) {
    const std::string header = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    for (const std::string* part : {&header, &body}) {
        const char* p = part->data();
        std::size_t left = part->size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return io_error_text(errno);
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    return std::nullopt;
}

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
            std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : m_len - m_pos;
            line.append(start, take);
            m_pos += take;
            got_any = true;
            if (line.size() > MAX_HEADER_LINE) return FrameError{FrameErrorKind::InvalidData, "malformed frame header"};
            if (lf) break;
        }
        if (!got_any && ended) {
            if (length) return FrameError{FrameErrorKind::UnexpectedEof, "EOF inside frame header"};
            return FrameEnd{};
        }
        if (!valid_utf8(line)) return FrameError{FrameErrorKind::Io, "stream did not contain valid UTF-8"};
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty()) {
            if (length) break;
            if (ended) return FrameEnd{};
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string::npos) return FrameError{FrameErrorKind::InvalidData, "malformed frame header"};
        if (!iequals(trim(line.substr(0, colon)), "content-length")) {
            if (ended) return length ? FrameOutcome{FrameError{FrameErrorKind::UnexpectedEof, "EOF inside frame header"}}
                                     : FrameOutcome{FrameEnd{}};
            continue;
        }
        auto n = parse_length(trim(line.substr(colon + 1)));
        if (!n) return FrameError{FrameErrorKind::InvalidData, "bad Content-Length"};
        if (*n > MAX_FRAME_LEN) return FrameError{FrameErrorKind::InvalidData, "frame too large"};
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
    if (id != message.end() && id->is_number_unsigned() &&
        (message.contains("result") || message.contains("error")))
        return Response{id->get<std::uint64_t>()};
    auto method = message.find("method");
    if (method != message.end() && method->is_string() && method->get_ref<const std::string&>() == "progress") {
        auto params = message.find("params");
        return Progress{params == message.end() ? SortedJson() : *params};
    }
    return Other{};
}

ResponseOutcome read_response(const SortedJson& message) {
    if (auto e = message.find("error"); e != message.end()) return {false, nullptr, "engine error: " + e->dump()};
    if (auto r = message.find("result"); r != message.end()) return {true, *r, {}};
    return {false, nullptr, "response carried neither result nor error"};
}

SortedJson failure_response(const std::string& engine_id, std::uint64_t id, const std::string& reason) {
    SortedJson m = SortedJson::object();
    m["error"] = SortedJson{{"message", engine_id + ": " + reason}};
    m["id"] = id;
    m["jsonrpc"] = "2.0";
    return m;
}

}  // namespace br::engine
