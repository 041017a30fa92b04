#pragma once
// The host's own folders: the product data folder, the app directory inside
// it (or wherever BR_APP_DIR points), and the move of data that earlier
// versions kept in the roaming configuration folder.
//
// On Linux the local application-data folder is $XDG_DATA_HOME (when it is
// an absolute path, else ~/.local/share) and the roaming one is
// $XDG_CONFIG_HOME (else ~/.config). Every call resolves afresh.
#include "app.hpp"
#include "result.hpp"
#include "text.hpp"
#include "utf8.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace br {

// An environment variable that is set, valid UTF-8 and not blank; trimmed
// of white space when asked.
std::optional<std::string> env_text(const char* name, bool trim);

// A path as the user reads it: invalid UTF-8 shows as U+FFFD.
std::string display_path(const std::filesystem::path& path);
// The system's message for an errno value: "<message> (os error <n>)".
std::string os_error_text(int error);

// The error text when the folder cannot be had.
Result<std::filesystem::path> local_data_dir();
Result<std::filesystem::path> roaming_data_dir();
Result<std::filesystem::path> product_data_dir(const App& app);
// Created with every missing parent on each call.
Result<std::filesystem::path> app_dir(const App& app);
// Where the shell keeps its own log file.
Result<std::filesystem::path> shell_log_dir();
// The roaming folder of the application identifier, or nullopt.
std::optional<std::filesystem::path> legacy_app_dir();

struct MigrationNote {
    enum class Level { Info, Error } level;
    std::string text;
};

// Moves the legacy store, settings.json and engines folder into place, each
// only when its target is absent. Never fails; the notes are its report.
std::vector<MigrationNote> migrate_legacy_data(const App& app);

// The app directory's lock, held for the host's life: a second host on the
// same directory would start a second database server over the same cluster
// and write the same settings file. Released when the holder is destroyed
// (or the process ends, however it ends).
class AppDirLock {
public:
    // The error names the directory (and the holder's process when it is
    // known) when another process holds the lock.
    static Result<std::shared_ptr<AppDirLock>> acquire(const std::filesystem::path& dir);
    ~AppDirLock();
    AppDirLock(const AppDirLock&) = delete;
    AppDirLock& operator=(const AppDirLock&) = delete;

private:
    explicit AppDirLock(int fd) : m_fd(fd) {}
    int m_fd;
};

// Writes every byte to the descriptor; 0 or the errno of the failure.
int write_whole(int fd, std::string_view bytes);

// Renames without ever replacing an existing target; errno on failure.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace br
