#pragma once
// White space as the host strips it from what people type or paste (folder
// paths, addresses) and from what published documents write (digests): the
// characters Unicode gives the White_Space property, not ASCII's six alone,
// so a folder pasted with a trailing no-break space is the folder. Bytes
// that are not UTF-8 are never white space and stay where they are.
#include "utf8.hpp"

#include <string_view>

namespace br {

inline bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without the white space at either end.
inline std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = s.size(), end = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t n = utf8_sequence(s, i, cp);
        if (n == 0 || !is_white_space(cp)) {
            if (begin == s.size()) begin = i;
            end = i + (n == 0 ? 1 : n);
        }
        i += n == 0 ? 1 : n;
    }
    return begin >= end ? std::string_view() : s.substr(begin, end - begin);
}

inline bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

}  // namespace br
