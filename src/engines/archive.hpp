#pragma once
// Unpacking an engine's zip archive into its staging folder: every entry
// confined below the folder, only stored, deflate and Zstandard data, no
// links and no stored modes, and bounds on what a small archive may unpack.
#include "strict_json.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace br::engine {

inline constexpr std::uint64_t MAX_ARCHIVE_ENTRIES = 100000;
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = std::uint64_t(4) << 30;

// The entry's path below the destination (possibly empty), or nothing when
// the name would leave it.
std::optional<std::filesystem::path> confined_entry_path(const std::string& name);

using ExtractProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// What was written before a failure stays. No more than `cap` bytes are
// written, whatever the archive declares.
Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                             const ExtractProgress& progress, std::uint64_t cap = MAX_UNPACKED_BYTES);

}  // namespace br::engine
