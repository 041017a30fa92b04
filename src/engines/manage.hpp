#pragma once
// Installing, removing and moving engines (install.cpp, removal.cpp,
// folder_move.cpp). The three take one lock in turn (engines_folder.cpp), so
// the index is only ever read, changed and written by one of them.
#include "catalogue.hpp"
#include "installed.hpp"
#include "supervisor.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace br::engine {

inline constexpr std::uint64_t INSTALL_PROGRESS_STEP = 1048576;
inline constexpr int REMOVE_ATTEMPTS = 10;
inline constexpr std::chrono::milliseconds REMOVE_RETRY_PAUSE{100};

// How long a release's download may take in all, and how long an install,
// removal or move waits for the one under way before it gives up. A slow
// server holds the engines folder for no longer than the first; a change
// asked for meanwhile answers after the second, naming what it waited for.
struct TransferBounds {
    std::chrono::milliseconds download_deadline{std::chrono::minutes(30)};
    std::chrono::milliseconds folder_wait{std::chrono::minutes(2)};
};
TransferBounds& transfer_bounds();

// The engines folder's lock: one install, removal or move holds it at a
// time, under a name ("installing bep 1.0.0") that a waiter can show.
class FolderLock {
public:
    explicit FolderLock(const std::string& what);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return m_lock.owns_lock(); }
    // Why the change did not start, when the lock was not had in time.
    const std::string& refusal() const { return m_refusal; }

private:
    std::unique_lock<std::timed_mutex> m_lock;
    std::string m_refusal;
};

// The file-system steps a test may replace to force a failure that root
// would otherwise never meet.
struct FsOps {
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    std::function<std::error_code(const std::filesystem::path& path)> remove_all;
    // The bytes free for this user on the file system holding the path.
    std::function<std::optional<std::uintmax_t>(const std::filesystem::path& path)> free_space;
};
FsOps& fs_ops();

bool check_dir_name(const std::string& name);
// The published command as a path of plain names joined with "/".
Result<std::filesystem::path> check_command_path(const std::string& command);

Result<void> remove_dir_retrying(const std::filesystem::path& path,
                                 std::chrono::milliseconds pause = REMOVE_RETRY_PAUSE);

// The payload of one `engine:install-progress` event.
using ProgressSink = std::function<void(const Json& payload)>;

// install_engine: the InstalledEngine view, or the error text.
Result<Json> install_engine(Supervisor& supervisor, const std::string& id, const std::string& version,
                            const ProgressSink& progress);
// remove_engine: nothing, or the error.
Result<void> remove_engine(Supervisor& supervisor, const std::string& id, const std::string& version);

bool is_inside(const std::filesystem::path& path, const std::filesystem::path& ancestor);
Result<void> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

struct MoveOutcome {
    std::optional<std::string> error;
    // A complete copy whose old folder could not be deleted whole: what is left.
    std::optional<std::string> leftover;
};
MoveOutcome move_dir(const std::filesystem::path& from, const std::filesystem::path& to);

// Saves `engines_dir` (none for the default).
using SaveEnginesDir = std::function<Result<void>(const std::optional<std::string>& dir)>;

// set_engines_directory and use_default_engines_directory: the new
// EnginesDirectory view, or the error text. `path` none means the default.
// A complete copy whose old folder is only partly deleted still succeeds;
// its view then carries `warning`, naming what is left.
Result<Json> change_engines_directory(Supervisor& supervisor, const std::optional<std::string>& path,
                                      const SaveEnginesDir& save);

}  // namespace br::engine
