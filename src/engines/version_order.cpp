/*
 * Reads a version text strictly into numbers and identifier lists, and ranks two such versions.
 * The parser walks a single cursor through the text and stops at the first problem with a message,
 * so a version it returns was read to the end. The ranking compares the three numbers, then the
 * pre-release lists, then the build lists, and the first difference decides. Identifiers are kept
 * as text, so long digit strings are compared without overflow.
 */
#include "version_order.hpp"

namespace br::engine {

namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Digit strings by value: fewer significant digits first, then digit by digit.
int compare_numeric(std::string_view a, std::string_view b) {
    auto strip = [](std::string_view s) {
        while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
        return s;
    };
    // Leading zeros go first, but one digit stays, so 000 becomes 0. After that the shorter text
    // is the smaller number, 9 before 10, and at equal length text order is number order.
    std::string_view x = strip(a), y = strip(b);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
}

int compare_bytes(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Having no pre-release ranks above having one: 1.0.0-rc comes before 1.0.0.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool an = is_digits(a[i]), bn = is_digits(b[i]);
        // Two numbers compare by value, 2 before 10; a number comes before a word; two words
        // compare byte by byte.
        int c = an && bn ? compare_numeric(a[i], b[i]) : (an != bn ? (an ? -1 : 1) : compare_bytes(a[i], b[i]));
        if (c) return c;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Unlike compare_pre this has no case for an empty list, so 1.0.0 comes before 1.0.0+1: the
    // shorter list goes first when all shared segments tie.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool an = is_digits(a[i]), bn = is_digits(b[i]);
        int c = 0;
        if (an && bn) {
            c = compare_numeric(a[i], b[i]);
            // Equal in value: fewer leading zeros first.
            if (!c && a[i].size() != b[i].size()) c = a[i].size() < b[i].size() ? -1 : 1;
        } else {
            c = an != bn ? (an ? -1 : 1) : compare_bytes(a[i], b[i]);
        }
        if (c) return c;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

std::string Version::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    auto join = [&](char lead, const std::vector<std::string>& ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? '.' : lead) + ids[i];
    };
    join('-', pre);
    join('+', build);
    return out;
}

// The helpers share the cursor i and return an error text, or nullopt when they have moved past
// their part.
Result<Version> parse_version(std::string_view text) {
    Version v;
    std::size_t i = 0;
    auto number = [&](const char* part, std::uint64_t& out) -> std::optional<std::string> {
        std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        std::string_view digits = text.substr(start, i - start);
        if (digits.empty()) {
            if (i >= text.size()) return std::string("unexpected end of input while parsing ") + part;
            return std::string("unexpected character '") + text[i] + "' while parsing " + part;
        }
        if (digits.size() > 1 && digits[0] == '0') return std::string("invalid leading zero in ") + part;
        out = 0;
        for (char c : digits) {
            auto d = std::uint64_t(c - '0');
            // Tested before multiplying, as unsigned arithmetic would wrap. With out at
            // 1844674407370955161 a next digit of 5 gives the largest 64-bit value and passes,
            // while 6 is refused.
            if (out > (UINT64_MAX - d) / 10) return std::string("value out of range in ") + part;
            out = out * 10 + d;
        }
        return std::nullopt;
    };
    auto dot = [&](const char* after) -> std::optional<std::string> {
        if (i < text.size() && text[i] == '.') {
            ++i;
            return std::nullopt;
        }
        if (i >= text.size()) return std::string("unexpected end of input after ") + after;
        return std::string("unexpected character '") + text[i] + "' after " + after;
    };
    auto identifiers = [&](const char* part, bool numeric_rule,
                           std::vector<std::string>& out) -> std::optional<std::string> {
        while (true) {
            std::size_t start = i;
            while (i < text.size() && is_identifier_char(text[i])) ++i;
            std::string id(text.substr(start, i - start));
            if (id.empty()) return std::string("empty identifier segment in ") + part;
            // The rule is switched on for pre-releases: rc.01 is refused but rc.01a is not, and
            // build metadata may hold 01.
            if (numeric_rule && id.size() > 1 && id[0] == '0' && is_digits(id))
                return std::string("invalid leading zero in ") + part + " identifier";
            out.push_back(std::move(id));
            // After a dot another segment must follow, so a trailing dot is reported as an empty
            // identifier.
            if (i < text.size() && text[i] == '.') {
                ++i;
                continue;
            }
            return std::nullopt;
        }
    };
    if (text.empty()) return failed("empty string, expected a semver version");
    if (auto e = number("major version number", v.major)) return failed(*e);
    if (auto e = dot("major version number")) return failed(*e);
    if (auto e = number("minor version number", v.minor)) return failed(*e);
    if (auto e = dot("minor version number")) return failed(*e);
    if (auto e = number("patch version number", v.patch)) return failed(*e);
    // Only a hyphen right after the patch number opens the pre-release; later ones belong to
    // identifiers, and in 1.0.0+a-b the hyphen is part of the build.
    if (i < text.size() && text[i] == '-') {
        ++i;
        if (auto e = identifiers("pre-release", true, v.pre)) return failed(*e);
    }
    if (i < text.size() && text[i] == '+') {
        ++i;
        if (auto e = identifiers("build metadata", false, v.build)) return failed(*e);
    }
    if (i < text.size()) return failed(std::string("unexpected character '") + text[i] + "' after the version");
    return v;
}

int version_order(const Version& a, const Version& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    if (int c = compare_pre(a.pre, b.pre)) return c;
    return compare_build(a.build, b.build);
}

}  // namespace br::engine
