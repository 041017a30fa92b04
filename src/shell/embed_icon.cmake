# Writes the window icon's PNG bytes into a C++ source as an array.
# Inputs: INPUT (the PNG), OUTPUT.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp "// Generated from the page's icon drawing; do not edit.
#include <cstddef>

namespace br::shell {

extern const unsigned char kWindowIconPng[] = {${bytes}};
extern const std::size_t kWindowIconPngSize = sizeof kWindowIconPng;

}  // namespace br::shell
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
