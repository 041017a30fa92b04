/*
 * Runs a table of texts through trim_white_space and is_blank, covering ASCII and Unicode spaces,
 * look-alikes that must stay, and bytes that do not decode.
 */
#include "text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace br {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::string trimmed;
    };
    // The en quad (U+2000) and hair space (U+200A) are the two ends of a range in is_white_space,
    // so an off-by-one at either end fails here.
    const std::string nbsp = "\xC2\xA0", nel = "\xC2\x85", ogham = "\xE1\x9A\x80", en_quad = "\xE2\x80\x80",
                      hair = "\xE2\x80\x8A", line_sep = "\xE2\x80\xA8", para_sep = "\xE2\x80\xA9",
                      narrow_nbsp = "\xE2\x80\xAF", math_space = "\xE2\x81\x9F", ideographic = "\xE3\x80\x80";
    // U+200B sits just past that range and, like the byte order mark, lacks the White_Space
    // property.
    const std::string zero_width = "\xE2\x80\x8B", bom = "\xEF\xBB\xBF";
    for (const Case& c : std::initializer_list<Case>{
             {"ascii", " \t\n\v\f\r/srv/engines \t\n\v\f\r", "/srv/engines"},
             {"pasted no-break space", "/srv/engines" + nbsp, "/srv/engines"},
             {"every other space",
              nel + ogham + en_quad + hair + "x" + line_sep + para_sep + narrow_nbsp + math_space + ideographic, "x"},
             {"inside is kept", nbsp + "a b" + nbsp + "c" + nbsp, "a b" + nbsp + "c"},
             {"zero width space is not white space", zero_width + "x" + zero_width, zero_width + "x" + zero_width},
             {"a byte order mark is not white space", bom + "x", bom + "x"},
             {"bytes that are not UTF-8 stay", "\xA0x\x85", "\xA0x\x85"},
             {"a cut sequence stays", "x\xE2\x80", "x\xE2\x80"},
             {"blank", " " + nbsp + ideographic + "\n", ""},
             {"empty", "", ""},
         }) {
        EXPECT_EQ(std::string(trim_white_space(c.text)), c.trimmed) << c.name;
        // A text is blank exactly when nothing is left after trimming, so the expected value needs
        // no column of its own.
        EXPECT_EQ(is_blank(c.text), c.trimmed.empty()) << c.name;
    }
}

}  // namespace
}  // namespace br
