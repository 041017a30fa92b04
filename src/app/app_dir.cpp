/*
 * Resolves the host's folders from the environment, guards the app directory with a file lock and
 * moves older data into place. The folder functions build on one another: the XDG variables or
 * HOME give the base folders, the product folder sits in the local one, and the app directory sits
 * in the product folder unless it is overridden. The migration uses that chain for its targets and
 * moves entries by a rename that refuses to overwrite. Failures come back as results, errno values
 * or notes for the caller to handle.
 */
#include "app_dir.hpp"

#include "build_info.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <cstdio>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace br {

namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a dangling link counts as absent, as does a path that cannot be
// examined.
bool present(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

bool is_folder(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Equal as paths, component by component, without touching the disk.
bool same_path(const fs::path& a, const fs::path& b) {
    // Normalising leaves an empty last component after a trailing slash; dropping it makes
    // "/a/b//" equal to "/a/b". Symbolic links are not resolved, so two names for one folder
    // differ.
    auto components = [](const fs::path& p) {
        std::vector<std::string> out;
        for (const auto& c : p.lexically_normal())
            if (!c.empty()) out.push_back(c.native());
        return out;
    };
    return components(a) == components(b);
}

// $VAR when it is an absolute path, else $HOME joined with the fallback.
Result<fs::path> xdg_dir(const char* var, const char* fallback) {
    // A relative or empty value is passed over and HOME decides instead.
    if (const char* v = std::getenv(var); v && *v && fs::path(v).is_absolute()) return fs::path(v);
    const char* home = std::getenv("HOME");
    if (!home || !*home) return failed(std::string("neither ") + var + " nor HOME names a folder");
    return fs::path(home) / fallback;
}

}  // namespace

std::string display_path(const fs::path& path) { return replace_invalid_utf8(path.native()); }

std::string os_error_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::optional<std::string> env_text(const char* name, bool trim) {
    const char* v = std::getenv(name);
    // Blank text counts as unset even when no trimming is asked for; otherwise the untrimmed value
    // comes back whole.
    if (!v || !is_valid_utf8(v) || is_blank(v)) return std::nullopt;
    return std::string(trim ? trim_white_space(v) : std::string_view(v));
}

Result<fs::path> local_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
Result<fs::path> roaming_data_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Result<fs::path> product_data_dir(const App&) {
    auto local = local_data_dir();
    if (!local) return failed("no local data dir: " + local.error().message);
    return local.value() / "Brindlemar";
}

Result<fs::path> app_dir(const App& app) {
    fs::path dir;
    // With the override set, the data folder is not consulted, so this works without HOME. A
    // relative override stays relative to the working directory.
    if (auto v = env_text("BR_APP_DIR", true)) {
        dir = *v;
    } else {
        auto product = product_data_dir(app);
        if (!product) return product.error();
        dir = product.value() / "Desktop";
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    // create_directories reports an existing non-folder only on some paths;
    // the folder must be there afterwards either way.
    if (ec || !is_folder(dir)) {
        // The error from create_directories wins. Without one, the path is still no folder: EEXIST
        // if something else is there, ENOTDIR otherwise.
        int err = ec ? ec.value() : ENOTDIR;
        if (!ec && present(dir)) err = EEXIST;
        return failed("cannot create " + display_path(dir) + ": " + os_error_text(err));
    }
    return dir;
}

Result<fs::path> shell_log_dir() {
    auto local = local_data_dir();
    if (!local) return local.error();
    return local.value() / kIdentifier / "logs";
}

std::optional<fs::path> legacy_app_dir() {
    auto roaming = roaming_data_dir();
    if (!roaming) return std::nullopt;
    return roaming.value() / kIdentifier;
}

int write_whole(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        // write may take fewer bytes than offered: if 4 of 10 are written, the next call starts at
        // offset 4 with 6 left. An interrupted call is repeated with nothing counted.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

Result<std::shared_ptr<AppDirLock>> AppDirLock::acquire(const fs::path& dir) {
    const fs::path path = dir / "app.lock";
    // Opened without truncation, since the file may hold the number of a process that has the
    // lock. Close-on-exec keeps programs started by the host from inheriting the descriptor and
    // with it the lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return failed("cannot open " + display_path(path) + ": " + os_error_text(errno));
    int rc;
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; only an
    // interruption is retried.
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        // Saved at once, because pread and close below may change errno.
        int err = errno;
        std::string holder;
        if (err == EWOULDBLOCK) {
            // Reading one byte less than the zeroed buffer keeps a terminator. "1234\n" loses its
            // newline and gives " (process 1234)"; an empty file adds nothing to the message.
            char buf[32] = {};
            ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
            while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == ' ')) buf[--n] = 0;
            if (n > 0) holder = std::string(" (process ") + buf + ")";
        }
        ::close(fd);
        if (err == EWOULDBLOCK)
            return failed("the app directory " + display_path(dir) + " is in use by another Brindlemar Desktop" +
                          holder);
        return failed("cannot lock " + display_path(path) + ": " + os_error_text(err));
    }
    // The holder's process, for the message another start gives.
    std::string pid = std::to_string(::getpid()) + "\n";
    // Written only once the lock is held, so a failed start cannot overwrite the holder's number.
    // Emptying the file first keeps digits of a longer old number from trailing a shorter new one.
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // Only the message of a second start would miss the number.
    }
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<AppDirLock>(new AppDirLock(fd));
}

// Closing the descriptor gives up the flock; app.lock itself stays on disk for the next start.
AppDirLock::~AppDirLock() { ::close(m_fd); }

int rename_no_replace(const fs::path& from, const fs::path& to) {
    // The kernel checks the target and renames in one step, so a target that appears after a
    // caller's own check still gives EEXIST.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

std::vector<MigrationNote> migrate_legacy_data(const App& app) {
    std::vector<MigrationNote> notes;
    auto legacy = legacy_app_dir();
    if (!legacy || !is_folder(*legacy)) return notes;

    // app_dir also creates the folder, which gives the renames below a parent to move into. If it
    // fails, its error is carried over and the product folder is not resolved.
    auto resolved_app = app_dir(app);
    auto resolved_product = resolved_app ? product_data_dir(app) : Result<fs::path>(resolved_app.error());
    if (!resolved_product) {
        notes.push_back(
            {MigrationNote::Level::Error, "cannot resolve the app directories; legacy data left where it is"});
        return notes;
    }
    const fs::path& app_folder = resolved_app.value();
    const fs::path& product = resolved_product.value();
    // Here each entry would be its own target, so there is nothing to move.
    if (same_path(*legacy, app_folder)) return notes;

    for (const char* name : {"store", "settings.json"}) {
        fs::path from = *legacy / name, to = app_folder / name;
        // Skipping quietly makes repeated starts silent: after a move the source is gone, and an
        // existing target keeps its content.
        if (!present(from) || present(to)) continue;
        // A failed move leaves the entry where it was and the loop goes on to the next one.
        if (int err = rename_no_replace(from, to))
            notes.push_back({MigrationNote::Level::Error, std::string("could not move ") + name + " out of " +
                                                              display_path(*legacy) + ": " + os_error_text(err)});
        else
            notes.push_back(
                {MigrationNote::Level::Info, std::string("moved ") + name + " into " + display_path(app_folder)});
    }

    // Engines go beside the app directory, in the product folder. That folder exists once the
    // default app directory has been made; under an override it may not, and the rename then fails
    // with an error note.
    fs::path engines_from = *legacy / "engines", engines_to = product / "engines";
    if (is_folder(engines_from) && !present(engines_to)) {
        if (int err = rename_no_replace(engines_from, engines_to))
            notes.push_back({MigrationNote::Level::Error, "could not move the installed engines out of " +
                                                              display_path(*legacy) + ": " + os_error_text(err)});
        else
            notes.push_back(
                {MigrationNote::Level::Info, "moved the installed engines into " + display_path(engines_to)});
    }
    return notes;
}

}  // namespace br
