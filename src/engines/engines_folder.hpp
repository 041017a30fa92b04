#pragma once
// What the install, the removal and the move share inside the engines
// folder: their log target and the deletions whose failure is only logged.
#include <filesystem>

namespace br::engine {

inline constexpr const char* kManageTarget = "brindlemar_desktop_lib";

// Deletes a file; logs a failure other than its absence.
void remove_file_logged(const std::filesystem::path& path);
// Deletes a tree in one attempt; logs what it could not.
void clean_up(const std::filesystem::path& path);

}  // namespace br::engine
