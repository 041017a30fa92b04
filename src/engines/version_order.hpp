#pragma once
// Semantic versions (2.0.0, read strictly) and the order of releases: by the
// standard's precedence, then by build metadata, so that no two different
// versions are equal.
#include "strict_json.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace br::engine {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;
    std::vector<std::string> build;

    std::string text() const;
};

Result<Version> parse_version(std::string_view text);

// Negative, zero or positive as `a` comes before, equals or follows `b`.
int version_order(const Version& a, const Version& b);

}  // namespace br::engine
