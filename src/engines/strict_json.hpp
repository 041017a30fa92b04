#pragma once
// Strict reading of the small JSON files the engine runner trusts: a member
// given twice is refused (the ordinary parser would keep the last one), and
// each field is checked for its type with a message naming what was expected.
#include "command.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace br::engine {

// Parses text that must be exactly one JSON value (white space around it
// allowed) with no member given twice in any object. Leading U+FEFF
// characters are skipped. Throws std::runtime_error with the parser's text.
Json parse_strict(const std::string& text);

// Field readers for one object that stands for the record `what`
// (such as "struct EngineConfig"). Each throws std::runtime_error.
class StrictObject {
public:
    StrictObject(const Json& value, std::string what);

    std::string string(const char* key) const;
    std::vector<std::string> strings_or_empty(const char* key) const;  // absent: empty; null refused
    std::optional<std::string> optional_string(const char* key) const;  // absent or null: nothing
    std::optional<std::uint64_t> optional_count(const char* key) const;  // absent or null: nothing
    const Json& sequence(const char* key) const;
    const Json* optional_sequence(const char* key) const;  // absent: nullptr; null refused
    const Json* member(const char* key) const;

private:
    const Json& required(const char* key) const;

    const Json& m_value;
    std::string m_what;
};

// "null", "a string \"x\"", "a sequence", ... as the readers name a value.
std::string kind_of(const Json& v);

}  // namespace br::engine
