#pragma once
// Which build is running: the configured version and the first seven
// characters of the source revision fixed in at build time.
#include "command.hpp"

#include <string>

namespace br {

inline constexpr const char* kProductName = "Brindlemar-Desktop";
inline constexpr const char* kVersion = "0.1.31";
inline constexpr const char* kIdentifier = "com.brindlemar.desktop";

struct BuildInfo {
    std::string version;
    std::string commit;

    static BuildInfo current();
    Json to_json() const { return Json{{"version", version}, {"commit", commit}}; }
    std::string text() const { return version + " (" + commit + ")"; }
};

// The 40-character revision the build was made from (40 zeros without git).
const char* build_revision();

}  // namespace br
