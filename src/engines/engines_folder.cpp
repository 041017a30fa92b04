// The engines folder's lock, its file-system steps and its deletions.
#include "engines_folder.hpp"

#include "logging.hpp"
#include "manage.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace br::engine {

namespace fs = std::filesystem;

// unlink removes a symbolic link itself, not what it points at, and a file already missing counts
// as deleted.
void remove_file_logged(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        log_error(kManageTarget, "cannot delete " + path.string() + ": " + std::strerror(errno));
}

void clean_up(const fs::path& path) {
    if (auto ec = fs_ops().remove_all(path))
        log_error(kManageTarget, "cannot clean up " + path.string() + ": " + ec.message());
}

TransferBounds& transfer_bounds() {
    static TransferBounds bounds;
    return bounds;
}

namespace {

// holder has its own mutex because lock stays taken for the whole change, and a thread that was
// refused must still be able to read who has it.
struct FolderState {
    std::timed_mutex lock;
    std::mutex holder_mutex;
    std::string holder;
};

FolderState& folder_state() {
    static FolderState state;
    return state;
}

}  // namespace

// The mutex is bound but not taken at first, so that the wait can be limited to folder_wait. A
// refused object still exists, so the caller must check held() before touching the folder.
FolderLock::FolderLock(const std::string& what) : m_lock(folder_state().lock, std::defer_lock) {
    auto& state = folder_state();
    if (m_lock.try_lock_for(transfer_bounds().folder_wait)) {
        std::lock_guard guard(state.holder_mutex);
        state.holder = what;
        return;
    }
    std::lock_guard guard(state.holder_mutex);
    m_refusal = what + " did not start: " + (state.holder.empty() ? std::string("another change") : state.holder) +
                " is still under way in the engines folder. Try again once it has finished.";
}

FolderLock::~FolderLock() {
    // A refused lock must not clear the name of the change that has the folder. An owner clears
    // its name before m_lock is released, so it cannot wipe the next owner's.
    if (!m_lock.owns_lock()) return;
    std::lock_guard guard(folder_state().holder_mutex);
    folder_state().holder.clear();
}

FsOps& fs_ops() {
    static FsOps ops{[](const fs::path& from, const fs::path& to) {
                         std::error_code ec;
                         fs::rename(from, to, ec);
                         return ec;
                     },
                     [](const fs::path& path) {
                         std::error_code ec;
                         fs::remove_all(path, ec);
                         return ec;
                     },
                     [](const fs::path& path) -> std::optional<std::uintmax_t> {
                         std::error_code ec;
                         auto info = fs::space(path, ec);
                         // Without a figure, move_dir skips its space check and tries the copy
                         // anyway.
                         if (ec) return std::nullopt;
                         return info.available;
                     }};
    return ops;
}

Result<void> remove_dir_retrying(const fs::path& path, std::chrono::milliseconds pause) {
    std::error_code ec;
    // The link itself is examined, so a dangling link still counts as present and is deleted.
    if (!fs::exists(fs::symlink_status(path, ec))) {
        log_warn(kManageTarget, path.string() + " was already gone");
        return {};
    }
    std::error_code last;
    for (int attempt = 1; attempt <= REMOVE_ATTEMPTS; ++attempt) {
        last = fs_ops().remove_all(path);
        if (!last) return {};
        // No pause follows the last attempt, so N attempts wait N - 1 times.
        if (attempt < REMOVE_ATTEMPTS) std::this_thread::sleep_for(pause);
    }
    return failed("cannot delete " + path.string() + " after " + std::to_string(REMOVE_ATTEMPTS) +
                  " attempts: " + last.message());
}

}  // namespace br::engine
