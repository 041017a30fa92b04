#include "text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace br {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::string trimmed;
    };
    const std::string nbsp = "\xC2\xA0", nel = "\xC2\x85", ogham = "\xE1\x9A\x80", en_quad = "\xE2\x80\x80",
                      hair = "\xE2\x80\x8A", line_sep = "\xE2\x80\xA8", para_sep = "\xE2\x80\xA9",
                      narrow_nbsp = "\xE2\x80\xAF", math_space = "\xE2\x81\x9F", ideographic = "\xE3\x80\x80";
    const std::string zero_width = "\xE2\x80\x8B", bom = "\xEF\xBB\xBF", mongolian_vowel_sep = "\xE1\xA0\x8E",
                      word_joiner = "\xE2\x81\xA0";
    for (const Case& c : std::initializer_list<Case>{
             {"ascii", " \t\n\v\f\r/srv/engines \t\n\v\f\r", "/srv/engines"},
             {"pasted no-break space", "/srv/engines" + nbsp, "/srv/engines"},
             {"every other space",
              nel + ogham + en_quad + hair + "x" + line_sep + para_sep + narrow_nbsp + math_space + ideographic, "x"},
             {"the C0 separators are not white space", "\x1C\x1Dx\x1E\x1F", "\x1C\x1Dx\x1E\x1F"},
             {"inside is kept", nbsp + "a b" + nbsp + "c" + nbsp, "a b" + nbsp + "c"},
             {"zero width space is not white space", zero_width + "x" + zero_width, zero_width + "x" + zero_width},
             {"a byte order mark is not white space", bom + "x", bom + "x"},
             {"nor the Mongolian vowel separator", mongolian_vowel_sep + "x", mongolian_vowel_sep + "x"},
             {"nor the word joiner", "x" + word_joiner, "x" + word_joiner},
             {"letters beyond ASCII stay", nbsp + "Zürich ☃" + nbsp, "Zürich ☃"},
             {"bytes that are not UTF-8 stay", "\xA0x\x85", "\xA0x\x85"},
             {"an overlong space stays", "\xC0\xA0x", "\xC0\xA0x"},
             {"a cut sequence stays", "x\xE2\x80", "x\xE2\x80"},
             {"blank", " " + nbsp + ideographic + "\n", ""},
             {"one white space", nel, ""},
             {"empty", "", ""},
         }) {
        EXPECT_EQ(std::string(trim_white_space(c.text)), c.trimmed) << c.name;
        EXPECT_EQ(is_blank(c.text), c.trimmed.empty()) << c.name;
    }
}

TEST(Text, HexIsTwoLowerCaseDigitsPerByte) {
    struct Case {
        std::string bytes;
        const char* hex;
    } cases[] = {
        {"", ""},       {std::string(1, '\0'), "00"}, {"\x01\x7f\x80\xff", "017f80ff"}, {"\xAB\xCD\xEF", "abcdef"},
        {"Az", "417a"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hex, hex_lower(c.bytes)) << c.hex;
}

TEST(Text, Sha256GivesTheKnownAnswersWholeOrInPieces) {
    // The examples of FIPS 180-2, and the digest of nothing.
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.digest, hex_lower(sha256(c.text))) << c.digest;
        Sha256 pieces;
        for (std::size_t i = 0; i < c.text.size(); i += 4093) pieces.update(std::string_view(c.text).substr(i, 4093));
        EXPECT_EQ(c.digest, hex_lower(pieces.digest())) << c.digest;
    }
}

TEST(Text, Base64urlEncodesTheStandardVectorsAndDecodesOnlyTheStrictForm) {
    struct Case {
        const char* text;
        const char* bytes;  // nullptr: refused
        const char* why = "";
    } cases[] = {
        // RFC 4648, section 10, without the padding.
        {"", ""},
        {"Zg", "f"},
        {"Zm8", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg", "foob"},
        {"Zm9vYmE", "fooba"},
        {"Zm9vYmFy", "foobar"},
        // The two letters that differ from the standard alphabet.
        {"-_8", "\xfb\xff"},
        {"_-8", "\xff\xef"},
        {"Zg==", nullptr, "invalid character at offset 2"},
        {"Zh", nullptr, "the last character has stray low bits"},
        {"Zm9", nullptr, "the last character has stray low bits"},
        {"Z", nullptr, "the length 1 is not possible"},
        {"Zm9vY", nullptr, "the length 5 is not possible"},
        {"Zm+v", nullptr, "invalid character at offset 2"},
        {"Zm/v", nullptr, "invalid character at offset 2"},
        {"Zm9v\n", nullptr, "the length 5 is not possible"},
        {" Zm9v", nullptr, "the length 5 is not possible"},
        {"Zm 9", nullptr, "invalid character at offset 2"},
        {"Zm9\xC3\xA9", nullptr, "the length 5 is not possible"},
        {"Zm\xC3\xA9", nullptr, "invalid character at offset 2"},
    };
    for (const auto& c : cases) {
        if (c.bytes) {
            EXPECT_EQ(c.bytes, base64url_decode(c.text)) << c.text;
            EXPECT_EQ(c.text, base64url_encode(c.bytes)) << c.text;
            continue;
        }
        try {
            base64url_decode(c.text);
            ADD_FAILURE() << c.text << " was decoded";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(c.why, e.what()) << c.text;
        }
    }
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    for (std::size_t n = 0; n <= every_byte.size(); n += 37) {
        const std::string bytes = every_byte.substr(0, n);
        const std::string text = base64url_encode(bytes);
        EXPECT_EQ(std::string::npos, text.find_first_of("+/=")) << n;
        EXPECT_EQ(bytes, base64url_decode(text)) << n;
    }
}

}  // namespace
}  // namespace br
