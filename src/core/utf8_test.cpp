/*
 * Checks how bytes that are not UTF-8 are handled, first by the replacement function alone and
 * then in the JSON envelope of a reply. Both tests walk a table and compare exact output, then
 * check that the output is itself valid.
 */
#include "command.hpp"
#include "utf8.hpp"

#include <gtest/gtest.h>

namespace {

const std::string kMark = "\xEF\xBF\xBD";  // U+FFFD

// After a failed decode the scan moves one byte, so a bad sequence gives a mark per byte: the
// surrogate ED A0 80 gives three, as A0 and 80 cannot start a sequence either.
TEST(Utf8, EveryInvalidByteBecomesOneReplacementAndValidTextIsKept) {
    // Some literals are split because a hex escape takes every hex digit after it: "\xe9" followed
    // directly by "c" would be read as one escape.
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"empty", "", ""},
        {"ASCII", "plain text", "plain text"},
        {"two, three and four bytes", "\u00e9\u20ac\U0001F3B2", "\u00e9\u20ac\U0001F3B2"},
        {"Latin-1 byte",
         "\xe9"
         "chec",
         kMark + "chec"},
        {"0xFF inside",
         "a\xff"
         "b",
         "a" + kMark + "b"},
        {"two bad bytes in a row", "\xff\xfe", kMark + kMark},
        {"lone continuation byte", "x\x80y", "x" + kMark + "y"},
        {"overlong slash", "\xc0\xaf", kMark + kMark},
        {"overlong three-byte form", "\xe0\x80\xaf", kMark + kMark + kMark},
        {"surrogate", "\xed\xa0\x80", kMark + kMark + kMark},
        {"above U+10FFFF", "\xf4\x90\x80\x80", kMark + kMark + kMark + kMark},
        {"cut short at the end", "ab\xe2\x82", "ab" + kMark + kMark},
        {"cut short before ASCII",
         "\xe2\x82"
         "a",
         kMark + kMark + "a"},
        {"highest code point", "\U0010FFFF", "\U0010FFFF"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.out, br::replace_invalid_utf8(c.in));
        EXPECT_TRUE(br::is_valid_utf8(br::replace_invalid_utf8(c.in)));
        // Replacement leaves a text unchanged exactly when it was valid already.
        EXPECT_EQ(c.in == c.out, br::is_valid_utf8(c.in));
    }
}

// What a transport sends for a reply: always JSON, whatever text the reply holds.
TEST(ReplyEnvelope, AReplyWithTextThatIsNotUtf8IsStillAnsweredInJson) {
    using br::Json;
    using br::Reply;
    // A bad byte in an error text is replaced by a mark, but one inside a result value turns the
    // whole reply into an error. The index 5 expected there is the offset of 0xFF after the five
    // bytes of "/tmp/".
    struct Case {
        const char* what;
        Reply reply;
        std::string sent;
    } cases[] = {
        {"a value", Reply::success(Json{{"a", 1}}), R"({"result":{"a":1}})"},
        {"a JSON text", Reply::success(br::json_text(R"([1,2])")), R"({"result":[1,2]})"},
        {"an error", Reply::failure("no such match"), R"({"error":"no such match"})"},
        {"an error with a Latin-1 byte",
         Reply::failure("Erreur : \xe9"
                        "chec"),
         "{\"error\":\"Erreur : " + kMark + "chec\"}"},
        {"an error made without failure()", Reply{false, nullptr, "bad \xff"}, "{\"error\":\"bad " + kMark + "\"}"},
        {"a value holding a bad byte", Reply::success(Json{{"path", "/tmp/\xff"}}),
         R"x({"error":"the reply holds text that is not UTF-8 ([json.exception.type_error.316] invalid UTF-8 byte at index 5: 0xFF)"})x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sent = br::reply_envelope(c.reply, "{\"result\":", "{\"error\":");
        EXPECT_EQ(c.sent, sent);
        // Parsing the text again proves it is complete JSON, independently of the expected string.
        EXPECT_TRUE(Json::accept(sent));
    }
}

}  // namespace
