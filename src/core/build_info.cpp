/*
 * Pairs the configured version with a shortened revision; without git the commit reads 0000000.
 */
#include "build_info.hpp"

namespace br {

BuildInfo BuildInfo::current() { return BuildInfo{kVersion, std::string(build_revision()).substr(0, 7)}; }

}  // namespace br
