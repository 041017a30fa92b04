#pragma once
// UTF-8 decoding as the host checks it: shortest forms only, no surrogates,
// nothing above U+10FFFF. Header-only, so every module can use the one copy.
#include <cstddef>
#include <string>
#include <string_view>

namespace br {

// Decodes one sequence at `i`; returns its length, or 0 when it is invalid.
inline std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
    cp = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

inline bool is_valid_utf8(std::string_view s) {
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_sequence(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The text with every invalid byte shown as U+FFFD, so it can be written
// into JSON and logs.
inline std::string replace_invalid_utf8(std::string_view s) {
    std::string out;
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_sequence(s, i, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace br
