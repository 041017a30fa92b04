/*
 * Checks on both sides of the limit that nesting is counted alike for arrays and objects, and that
 * malformed text raises the library's own parse error.
 */
#include "bounded_json.hpp"

#include <gtest/gtest.h>

namespace {

// For example, two levels of square brackets around an empty `inner` give [[]].
std::string nested(int levels, char open, const std::string& inner, char close) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    s += inner;
    for (int i = 0; i < levels; ++i) s += close;
    return s;
}

// Two levels give {"a":{"a":1}}. The innermost 1 is needed for valid JSON and adds no level.
std::string nested_objects(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(levels, '}');
    return s;
}

TEST(BoundedJson, AcceptsNestingUpToTheLimitAndRefusesOneMore) {
    using J = nlohmann::ordered_json;
    EXPECT_NO_THROW(br::parse_bounded<J>(nested(br::kMaxJsonDepth, '[', "", ']')));
    EXPECT_NO_THROW(br::parse_bounded<J>(nested_objects(br::kMaxJsonDepth)));
    // With 128 containers open, the reader throws at the 129th opening.
    EXPECT_THROW(br::parse_bounded<J>(nested(br::kMaxJsonDepth + 1, '[', "", ']')), br::JsonTooDeep);
    EXPECT_THROW(br::parse_bounded<J>(nested_objects(br::kMaxJsonDepth + 1)), br::JsonTooDeep);
    // Deep enough to exhaust the stack if a value were ever built from it.
    EXPECT_THROW(br::parse_bounded<nlohmann::json>(nested(200000, '[', "", ']')), br::JsonTooDeep);
}

TEST(BoundedJson, TextThatIsNotJsonIsAParseError) {
    EXPECT_THROW(br::parse_bounded<nlohmann::json>("[1,"), nlohmann::json::parse_error);
    EXPECT_EQ(br::parse_bounded<nlohmann::json>(" {\"k\": [1, 2]} ")["k"][1], 2);
}

}  // namespace
