/*
 * Installs, removes and relocates engines in the engines folder. An install finds the release in
 * the catalogue, downloads and hashes the archive, extracts it into a staging folder, renames that
 * into place and only then updates installed.json. install_engine, remove_engine and
 * change_engines_directory each hold the one process-wide FolderLock while they work on the
 * folder, so they run one at a time. Failures come back as text, while old files that could not be
 * deleted are mostly just logged. Whole-folder moves and deletes go through the shared operations
 * in fs_ops.
 */
#include "manage.hpp"

#include "archive.hpp"
#include "engine_process.hpp"
#include "http_client.hpp"
#include "logging.hpp"
#include "text.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace br::engine {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "brindlemar_desktop_lib";

// Lets a checksum published in upper-case hex match the lower-case one computed here.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The high half of a byte comes first and zeros are kept, so 0x0F gives "0f" and the text is twice
// as long as the bytes.
std::string hex_lower(const unsigned char* bytes, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// A file that is already gone is what the caller wants, so only other errors are logged.
void remove_file_logged(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        log_error(kTarget, "cannot delete " + path.string() + ": " + std::strerror(errno));
}

// Deletes a tree in one attempt; logs what it could not.
void clean_up(const fs::path& path) {
    if (auto ec = fs_ops().remove_all(path))
        log_error(kTarget, "cannot clean up " + path.string() + ": " + ec.message());
}

// The bytes of the files below a folder, links followed as the copy follows them.
std::uintmax_t tree_size(const fs::path& dir) {
    // The iterator does not enter linked folders by default, while a linked file counts with the
    // size of its target. If listing fails, the sum so far is returned, so treat the result as an
    // estimate.
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (it->is_regular_file(fec)) total += it->file_size(fec);
    }
    return total;
}

// Also removes the .replaced folder of a reinstall, since its name differs from the kept one. The
// index must name the kept version before this runs. The new version is already in place, so a
// folder that will not go is only logged.
void remove_superseded(const fs::path& id_dir, const std::string& kept) {
    std::error_code ec;
    fs::directory_iterator it(id_dir, ec);
    if (ec) {
        log_error(kTarget, "cannot list " + id_dir.string() + ": " + ec.message());
        return;
    }
    for (const auto& entry : it) {
        std::error_code tec;
        // is_directory follows links, so the second test is what leaves a link to a folder alone.
        // Plain files stay too.
        const bool folder = entry.is_directory(tec) && !entry.is_symlink(tec);
        if (!folder || entry.path().filename() == kept) continue;
        if (auto err = remove_dir_retrying(entry.path()))
            log_warn(kTarget, *err + " — the superseded engine directory is still there");
    }
}

struct Download {
    std::optional<std::string> error;
    std::string digest;
};

// Streams the release into `archive`, hashing as it arrives.
Download download(const CatalogueRelease& release, const fs::path& archive, const std::string& id,
                  const std::string& version, const ProgressSink& progress) {
    // digest is filled in only on success, so the caller must look at error first.
    Download out;
    // progress may be unset, and then nothing is built. An unknown total goes out as null.
    auto emit = [&](const char* phase, std::uint64_t done, std::optional<std::uint64_t> total) {
        if (!progress) return;
        Json p = Json::object();
        p["engineId"] = id;
        p["version"] = version;
        p["phase"] = phase;
        p["done"] = done;
        p["total"] = total ? Json(*total) : Json();
        progress(p);
    };
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
    int fd = -1;
    // total serves only the progress reports and may be replaced by the length the server gives;
    // the limit on what is written stays release.size_bytes.
    std::uint64_t total = release.size_bytes, received = 0, last = 0;
    std::optional<std::string> create_error;
    HttpGet get;
    get.url = release.url;
    get.deadline = transfer_bounds().download_deadline;
    get.on_response = [&](long status, std::optional<std::uint64_t> length) {
        if (status < 200 || status > 299) return false;
        if (length) total = *length;
        // Opened only after a 2xx status, so the body of an error answer does not land in the
        // archive. Truncating matters because the digest covers just the bytes of this run; older
        // ones must not remain in the file.
        fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            create_error = "cannot create " + archive.string() + ": " + std::strerror(errno);
            return false;
        }
        emit("download", 0, total);
        return true;
    };
    // received grows only by chunks that passed the first test, so it does not exceed size_bytes
    // and the subtraction cannot wrap. With 100 bytes declared and 90 received, a chunk of 10
    // passes and one of 11 stops the download.
    get.on_chunk = [&](std::string_view chunk) -> std::optional<std::string> {
        // Bytes past the size the catalogue declares cannot match its digest:
        // the download stops there rather than at the server's whim.
        if (chunk.size() > release.size_bytes - received)
            return "the download failed after " + std::to_string(received) + " bytes: the server sent more than the " +
                   std::to_string(release.size_bytes) + " bytes the catalogue declares";
        EVP_DigestUpdate(sha.get(), chunk.data(), chunk.size());
        const char* data = chunk.data();
        std::size_t left = chunk.size();
        // write may take only part of the chunk, so the rest is offered again; otherwise the file
        // would lack bytes that the digest covers.
        while (left) {
            ssize_t n = ::write(fd, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return "cannot write the downloaded archive: " + std::string(std::strerror(errno));
            data += n;
            left -= std::size_t(n);
        }
        received += chunk.size();
        // Measured from the last report, not in multiples of the step: with a step of 100 and
        // chunks of 60, reports come at 120 and 240.
        if (received - last >= INSTALL_PROGRESS_STEP) {
            last = received;
            emit("download", received, total);
        }
        return std::nullopt;
    };
    HttpResult r = http_get(get);
    auto close_file = [&] {
        if (fd >= 0) ::close(fd);
        fd = -1;
    };
    switch (r.outcome) {
        case HttpOutcome::Done: break;
        case HttpOutcome::Unreached: out.error = "cannot reach " + release.url + ": " + r.error; return out;
        case HttpOutcome::Stopped:
            close_file();
            // on_response answers false both for a status outside 200 to 299 and for an archive
            // that cannot be opened; create_error tells the two apart.
            if (create_error) {
                out.error = *create_error;
            } else {
                out.error = release.url + " answered HTTP " + status_text(r.status);
            }
            return out;
        case HttpOutcome::Refused:
            close_file();
            remove_file_logged(archive);
            out.error = r.error;
            return out;
        // Unlike Refused, whose text is passed on as it is, this outcome gets the byte count
        // added. Both close the partial archive and then delete it.
        case HttpOutcome::BodyFailed:
            close_file();
            remove_file_logged(archive);
            out.error = "the download failed after " + std::to_string(received) + " bytes: " + r.error;
            return out;
    }
    // Reported once more, so that the last bytes show even when they did not fill a step.
    emit("download", received, total);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(sha.get(), md, &len);
    // SHA-256 yields 32 bytes, so the digest is 64 characters long.
    out.digest = hex_lower(md, len);
    close_file();
    // Only announces the phase; the comparison with the published checksum is made by
    // install_engine.
    emit("verify", 0, std::nullopt);
    return out;
}

// manifest.command and command_path hold the same checked path: one is written to engine.json, the
// other finds the program in the staging folder.
struct InstallJob {
    InstalledEngineManifest manifest;
    fs::path archive;
    fs::path engines_dir;
    std::string command_path;
};

// Fills the staging folder, swaps it in for the version folder, rewrites the index, then deletes
// what was superseded. While staging is being filled, a failure goes through refuse and leaves the
// installed version untouched. The caller must hold the folder lock and have matched the archive's
// checksum.
Outcome<Json> install_from_archive(Supervisor& supervisor, const InstallJob& job, const ProgressSink& progress) {
    const std::string& id = job.manifest.id;
    const std::string& version = job.manifest.version;
    const fs::path id_dir = job.engines_dir / id;
    // Staging lies beside the final folder, so that putting it in place is a rename and not a
    // copy. For version 1.2 the folders are 1.2.partial, 1.2 and, while replacing, 1.2.replaced.
    const fs::path staging = id_dir / (version + ".partial");
    const fs::path version_dir = id_dir / version;
    // An archive that cannot become an install is of no further use.
    auto refuse = [&](const std::string& text) -> Outcome<Json> {
        clean_up(staging);
        remove_file_logged(job.archive);
        return text;
    };
    std::error_code ec;
    // Files left by an interrupted install would otherwise mix with the new ones. symlink_status
    // also sees a dangling link, which a plain exists would miss.
    if (fs::exists(fs::symlink_status(staging, ec)))
        if (auto err = remove_dir_retrying(staging)) return refuse(*err);
    fs::create_directories(staging, ec);
    if (ec) return refuse("cannot create " + staging.string() + ": " + ec.message());
    auto err = extract_archive(job.archive, staging, [&](std::uint64_t done, std::uint64_t total) {
        if (!progress) return;
        Json p = Json::object();
        p["engineId"] = id;
        p["version"] = version;
        p["phase"] = "extract";
        p["done"] = done;
        p["total"] = total;
        progress(p);
    });
    if (err) return refuse(*err);
    const fs::path command = staging / job.command_path;
    // Checked before the swap, so that an archive without its program does not replace an
    // installed version.
    if (!fs::is_regular_file(command, ec))
        return refuse(id + " " + version + " does not contain " + job.command_path +
                      " — the release and its archive disagree");
    // Stored modes are never applied: the program is made runnable here, and
    // only that (never setuid or setgid).
    if (::chmod(command.c_str(), 0755) != 0)
        return refuse("cannot write " + command.string() + ": " + std::strerror(errno));
    // Written after the extraction, so it takes the place of an engine.json file that the archive
    // itself carried.
    const fs::path manifest = staging / "engine.json";
    if (auto werr = write_file_atomically(manifest, manifest_text(job.manifest))) return refuse(*werr);

    // The version being installed again is moved aside, not deleted, until
    // the new one is in place.
    const fs::path aside = id_dir / (version + ".replaced");
    bool replacing = fs::exists(fs::symlink_status(version_dir, ec));
    if (replacing) {
        supervisor.reload();
        // A filled .replaced folder from an earlier install would make the rename below fail.
        if (fs::exists(fs::symlink_status(aside, ec)))
            if (auto rerr = remove_dir_retrying(aside)) return rerr.value();
        if (auto rec = fs_ops().rename(version_dir, aside))
            return "cannot move " + version_dir.string() + " aside to " + aside.string() + ": " + rec.message();
    }
    if (auto rec = fs_ops().rename(staging, version_dir)) {
        // Tries to put the old version back under its name, since the index may still list it.
        if (replacing) fs_ops().rename(aside, version_dir);
        return "cannot move " + staging.string() + " into place at " + version_dir.string() + ": " + rec.message();
    }
    auto index = read_installed_index(job.engines_dir);
    if (auto* ierr = std::get_if<std::string>(&index)) return *ierr;
    // The index keeps one version per id: other entries with this id are dropped and the new one
    // goes last. With a 1.0 and b 2.0 listed, installing a 1.1 gives b 2.0, a 1.1.
    std::vector<InstalledEngineRef> kept;
    for (auto& e : std::get<std::vector<InstalledEngineRef>>(index))
        if (e.id != id) kept.push_back(std::move(e));
    kept.push_back({id, version});
    // Written before the superseded folders are deleted, so that the index does not go on naming a
    // version whose folder has just been removed.
    if (auto werr = write_installed_index(job.engines_dir, kept)) return *werr;
    remove_file_logged(job.archive);
    supervisor.reload();
    remove_superseded(id_dir, version);
    // The reply is read back from disk, so its usable and problem are what a later scan would
    // report too.
    auto scan = scan_installed_engines(supervisor.host());
    if (auto* serr = std::get_if<std::string>(&scan)) return *serr;
    for (const auto& e : std::get<std::vector<InstalledEngine>>(scan))
        if (e.id == id && e.version == version) return e.to_json();
    return id + " " + version + " was installed but is not in installed.json";
}

// What stands in a folder that is not empty, and what to do when it is what
// a move that was stopped half-way left: a part of the current folder.
std::string not_empty_text(const fs::path& target, const fs::path& current) {
    std::vector<std::string> names;
    // Stays true only while each entry found also exists by name in the current folder. Just the
    // top level is compared, not the contents.
    bool from_current = true;
    std::error_code ec;
    for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
        std::error_code sec;
        if (!fs::exists(fs::symlink_status(current / it->path().filename(), sec))) from_current = false;
    }
    // A directory is listed in no particular order; sorting keeps the message the same from one
    // try to the next.
    std::sort(names.begin(), names.end());
    std::string held;
    // At most three names are shown: a, b, c, d and e give "a, b, c and 2 more".
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) held += (i ? ", " : "") + names[i];
    if (names.size() > 3) held += " and " + std::to_string(names.size() - 3) + " more";
    std::string text = target.string() +
                       " is not empty. Choose an empty folder — Brindlemar keeps its engines in it and moves the whole "
                       "folder if you change this again. It holds " +
                       held + ".";
    // Without the second test an empty list, as after a failed listing, would count as a copy.
    if (from_current && !names.empty())
        text += " That looks like a copy of " + current.string() +
                " that was stopped before it finished; the engines are still in " + current.string() + ", so delete " +
                target.string() + " and try again.";
    return text;
}

}  // namespace

// One object for the whole process, handed out by mutable reference. download and FolderLock read
// it at each use, so a changed bound applies from the next one.
TransferBounds& transfer_bounds() {
    static TransferBounds bounds;
    return bounds;
}

namespace {

// lock serialises the changes, and holder says which one has it. holder needs its own mutex
// because a thread that did not get lock still reads the name for its refusal.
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

// Waits at most folder_wait. A timeout does not throw: it fills m_refusal, so the caller must test
// held before it touches the folder.
FolderLock::FolderLock(const std::string& what) : m_lock(folder_state().lock, std::defer_lock) {
    auto& state = folder_state();
    if (m_lock.try_lock_for(transfer_bounds().folder_wait)) {
        std::lock_guard guard(state.holder_mutex);
        state.holder = what;
        return;
    }
    std::lock_guard guard(state.holder_mutex);
    // holder can be empty for a moment, between taking the lock and storing the name or between
    // clearing the name and letting go, hence the general wording.
    m_refusal = what + " did not start: " + (state.holder.empty() ? std::string("another change") : state.holder) +
                " is still under way in the engines folder. Try again once it has finished.";
}

// The name is cleared while m_lock is still owned, since members are destroyed after this body.
// Clearing it after the release could erase the name of the next holder.
FolderLock::~FolderLock() {
    if (!m_lock.owns_lock()) return;
    std::lock_guard guard(folder_state().holder_mutex);
    folder_state().holder.clear();
}

// The defaults act on the real file system and report failures by value. The reference is mutable,
// so replacing an operation affects the whole process.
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
                         if (ec) return std::nullopt;
                         // available is the space an unprivileged process may use, which can be
                         // less than what is free.
                         return info.available;
                     }};
    return ops;
}

// Allows only ASCII letters, digits and + - . _, so 1.2.0+b1 passes while a/b and a b do not. The
// limit of 128 keeps a locale from letting in further letters.
bool check_dir_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128) && c != '+' &&
            c != '-' && c != '.' && c != '_')
            return false;
    return true;
}

Outcome<fs::path> check_command_path(const std::string& command) {
    auto refuse = [&](const std::string& kind) -> Outcome<fs::path> {
        return command + " is not a path inside the install directory (" + kind + ")";
    };
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    std::size_t i = 0;
    // Tested from the most specific form down, so that each gets its own reason: C:\x has a drive
    // prefix, two leading separators a network prefix, and a single one is a root.
    if (command.size() >= 2 && command[1] == ':' && std::isalpha(static_cast<unsigned char>(command[0])))
        return refuse("Prefix(" + quoted(command.substr(0, 2)) + ")");
    if (command.size() >= 2 && sep(command[0]) && sep(command[1])) return refuse("Prefix(UNC)");
    if (!command.empty() && sep(command[0])) return refuse("RootDir");
    std::string out;
    bool first = true;
    // i can equal the length here, after a final separator; substr accepts that start and gives an
    // empty part, which is skipped.
    while (i <= command.size()) {
        std::size_t j = i;
        while (j < command.size() && !sep(command[j])) ++j;
        std::string part = command.substr(i, j - i);
        i = j + 1;
        if (part.empty()) continue;
        // Refused only before the first real name: ./run fails, while bin/./run becomes bin/run.
        if (part == ".") {
            if (first) return refuse("CurDir");
            continue;
        }
        // Refused even where it would stay inside, as in a/../b.
        if (part == "..") return refuse("ParentDir");
        first = false;
        out += (out.empty() ? "" : "/") + part;
    }
    // An empty command ends up here.
    if (out.empty()) return command + " names no file";
    return fs::path(out);
}

// Returns nothing on success. A path that is already gone counts as success, with a warning in the
// log.
std::optional<std::string> remove_dir_retrying(const fs::path& path, std::chrono::milliseconds pause) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) {
        log_warn(kTarget, path.string() + " was already gone");
        return std::nullopt;
    }
    std::error_code last;
    for (int attempt = 1; attempt <= REMOVE_ATTEMPTS; ++attempt) {
        last = fs_ops().remove_all(path);
        if (!last) return std::nullopt;
        // Pauses between attempts only; after the last one a wait would just delay the answer.
        if (attempt < REMOVE_ATTEMPTS) std::this_thread::sleep_for(pause);
    }
    return "cannot delete " + path.string() + " after " + std::to_string(REMOVE_ATTEMPTS) +
           " attempts: " + last.message();
}

// The names are checked first because they become folder and file names. The catalogue is fetched
// and searched before the lock is taken, so a slow answer there does not hold up other changes.
// The download runs under the lock, as the archive is stored inside the engines folder.
Outcome<Json> install_engine(Supervisor& supervisor, const std::string& id, const std::string& version,
                             const ProgressSink& progress) {
    if (!check_dir_name(id)) return "engine id " + quoted(id) + " cannot be a directory name";
    if (!check_dir_name(version)) return "engine version " + quoted(version) + " cannot be a directory name";
    const std::string url = engine_catalogue_url();
    auto fetched = fetch_catalogue(url);
    if (auto* err = std::get_if<std::string>(&fetched)) return *err;
    const auto& catalogue = std::get<EngineCatalogue>(fetched);
    // engine and release point into fetched, which therefore has to stay alive and unchanged until
    // the end.
    const CatalogueEngine* engine = nullptr;
    for (const auto& e : catalogue.engines)
        if (e.id == id) {
            engine = &e;
            break;
        }
    if (!engine) return "the catalogue at " + url + " has no engine " + quoted(id);
    const CatalogueRelease* release = nullptr;
    for (const auto& r : engine->releases)
        if (r.version == version && r.platform == PLATFORM) {
            release = &r;
            break;
        }
    if (!release) return "the catalogue has no " + id + " " + version + " for " + PLATFORM;
    // Settled before anything is downloaded. From here on the rebuilt path is used and not
    // release->command.
    auto command = check_command_path(release->command);
    if (auto* err = std::get_if<std::string>(&command)) return *err;

    FolderLock lock("installing " + id + " " + version);
    if (!lock.held()) return lock.refusal();
    // Resolved only once the lock is held, since a move that was under way may have changed the
    // folder.
    auto dir = resolve_engines_dir(supervisor.host());
    if (auto* err = std::get_if<std::string>(&dir)) return *err;
    const fs::path engines_dir = std::get<fs::path>(dir);
    const fs::path downloads = engines_dir / ".downloads";
    std::error_code ec;
    fs::create_directories(downloads, ec);
    if (ec) return "cannot create " + downloads.string() + ": " + ec.message();
    const fs::path archive = downloads / (id + "-" + version + ".zip");
    Download got = download(*release, archive, id, version, progress);
    if (got.error) return *got.error;
    // Blanks around the published checksum and the case of its digits make no difference.
    const std::string expected = std::string(trim_white_space(release->sha256));
    // Extraction starts only when the digest matches; on a mismatch the archive is deleted.
    if (!ascii_iequal(expected, got.digest)) {
        remove_file_logged(archive);
        return id + " " + version + " does not match the checksum the catalogue published, so nothing was installed." +
               "\nexpected sha256 " + expected + "\nactual   sha256 " + got.digest;
    }
    // The manifest names the program as it lies on this system, with "/".
    InstallJob job{{id, engine->name, version, std::get<fs::path>(command).string(), release->args, release->instances},
                   archive,
                   engines_dir,
                   std::get<fs::path>(command).string()};
    // Turns an exception, such as one from a directory iteration, into the same kind of text as
    // the other failures.
    try {
        return install_from_archive(supervisor, job, progress);
    } catch (const std::exception& e) {
        return std::string("the install task failed: ") + e.what();
    }
}

// Returns nothing on success. The index is rewritten first and the folder deleted after, so a
// failed delete leaves an unlisted folder and not a listed engine without files.
std::optional<std::string> remove_engine(Supervisor& supervisor, const std::string& id, const std::string& version) {
    if (!check_dir_name(id)) return "engine id " + quoted(id) + " cannot be a directory name";
    if (!check_dir_name(version)) return "engine version " + quoted(version) + " cannot be a directory name";
    FolderLock lock("removing " + id + " " + version);
    if (!lock.held()) return lock.refusal();
    auto dir = resolve_engines_dir(supervisor.host());
    if (auto* err = std::get_if<std::string>(&dir)) return *err;
    const fs::path engines_dir = std::get<fs::path>(dir);
    auto index = read_installed_index(engines_dir);
    if (auto* err = std::get_if<std::string>(&index)) return *err;
    std::vector<InstalledEngineRef> kept;
    bool removed = false;
    for (auto& e : std::get<std::vector<InstalledEngineRef>>(index)) {
        // Both parts must match, so other versions of the same id stay listed.
        if (e.id == id && e.version == version)
            removed = true;
        else
            kept.push_back(std::move(e));
    }
    if (!removed) return id + " " + version + " is not installed";
    if (auto err = write_installed_index(engines_dir, kept)) return *err;
    supervisor.reload();
    const fs::path id_dir = engines_dir / id;
    if (auto err = remove_dir_retrying(id_dir / version))
        return *err + ". " + id + " " + version + " is no longer listed; delete the folder by hand.";
    std::error_code ec;
    // fs::remove deletes a folder only when it is empty, so the id folder stays while something is
    // left in it. That is worth a warning but does not fail the removal.
    fs::remove(id_dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        log_warn(kTarget, id_dir.string() + " still has versions in it: " + ec.message());
    return std::nullopt;
}

// Compares whole components, so /a/bc is not inside /a/b, though a text prefix test would say so.
// A path counts as inside itself.
bool is_inside(const fs::path& path, const fs::path& ancestor) {
    auto p = path_components(path), a = path_components(ancestor);
    // The sizes are compared first because std::equal reads as many components of p as a has.
    return a.size() <= p.size() && std::equal(a.begin(), a.end(), p.begin());
}

// Overwrites files of the same name and stops at the first error, leaving what it has copied for
// the caller to clean up.
std::optional<std::string> copy_dir_recursive(const fs::path& from, const fs::path& to) {
    // A copy placed below its own source would keep finding its own output.
    if (is_inside(to, from)) return to.string() + " is inside " + from.string() + ", so it cannot be a copy of it";
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return "cannot create " + to.string() + ": " + ec.message();
    fs::directory_iterator it(from, ec);
    if (ec) return "cannot list " + from.string() + ": " + ec.message();
    for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) return "cannot read an entry of " + from.string() + ": " + ec.message();
        const fs::path dest = to / it->path().filename();
        std::error_code tec;
        if (it->is_directory(tec) && !it->is_symlink(tec)) {
            if (auto err = copy_dir_recursive(it->path(), dest)) return err;
            continue;
        }
        // Links are followed: their targets are copied as plain files, with
        // their modes, so that engines keep their execute bits.
        fs::copy_file(it->path(), dest, fs::copy_options::overwrite_existing, tec);
        if (tec) {
            // A copy cut short by a full disk is reported as an I/O error.
            std::error_code sec;
            const std::uintmax_t size = fs::file_size(it->path(), sec);
            const auto free = fs_ops().free_space(to);
            if (tec == std::errc::io_error && !sec && free && *free < size)
                tec = std::make_error_code(std::errc::no_space_on_device);
            return "cannot copy " + it->path().string() + " to " + dest.string() + ": " + tec.message();
        }
    }
    // A failed increment can end the loop at once, without another pass through the check at its
    // top.
    if (ec) return "cannot read an entry of " + from.string() + ": " + ec.message();
    return std::nullopt;
}

// Renames if it can, and otherwise copies and then deletes. error means that from was not given
// up; leftover means that the engines are complete in to, but from could not be deleted entirely.
MoveOutcome move_dir(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // There is nothing to move yet, so an empty new folder is enough.
    if (!fs::exists(fs::symlink_status(from, ec))) {
        fs::create_directories(to, ec);
        if (ec) return {"cannot create " + to.string() + ": " + ec.message(), {}};
        return {};
    }
    if (to.has_parent_path()) {
        fs::create_directories(to.parent_path(), ec);
        if (ec) return {"cannot create " + to.parent_path().string() + ": " + ec.message(), {}};
    }
    if (fs::exists(fs::symlink_status(to, ec))) {
        // An empty folder makes way for the rename. fs::remove refuses one with entries, so
        // existing contents are neither merged nor lost.
        fs::remove(to, ec);
        if (ec) return {"cannot clear " + to.string() + ": " + ec.message(), {}};
    }
    auto rec = fs_ops().rename(from, to);
    if (!rec) return {};
    log_error(kTarget, "cannot move " + from.string() + " to " + to.string() + " in one step (" + rec.message() +
                           "); copying instead");
    // A copy that cannot fit is not begun.
    const std::uintmax_t needed = tree_size(from);
    // The parent is asked because to does not exist at this point. Room for exactly the needed
    // bytes is enough, and when the free space is unknown the copy is tried anyway.
    if (auto free = fs_ops().free_space(to.has_parent_path() ? to.parent_path() : to); free && *free < needed)
        return {"cannot copy " + from.string() + " to " + to.string() + ": " +
                    std::make_error_code(std::errc::no_space_on_device).message() + " (the engines take " +
                    std::to_string(needed) + " bytes, " + std::to_string(*free) + " are free there)",
                {}};
    if (auto err = copy_dir_recursive(from, to)) {
        // from has only been read so far, so dropping the partial copy loses nothing.
        clean_up(to);
        return {err, {}};
    }
    // The copy is complete: a partly deleted old folder no longer holds
    // the engines, so the copy is used and what is left is reported.
    if (auto err = remove_dir_retrying(from)) return {{}, *err};
    return {};
}

// No path means a return to the default folder: setting stays empty and is passed to save that
// way. The folder is moved first and the setting saved second, with a move back if saving fails.
Outcome<Json> change_engines_directory(Supervisor& supervisor, const std::optional<std::string>& path,
                                       const SaveEnginesDir& save) {
    const EngineHost& host = supervisor.host();
    fs::path target;
    std::optional<std::string> setting;
    if (path) {
        setting = std::string(trim_white_space(*path));
        if (setting->empty()) return std::string("no folder was chosen");
        target = *setting;
    } else {
        auto def = default_engines_dir(host);
        if (auto* err = std::get_if<std::string>(&def)) return *err;
        target = std::get<fs::path>(def);
    }
    // A relative path would name a different folder whenever the working directory changed.
    if (!target.is_absolute()) return target.string() + " is not a full path";
    // A folder typed as /a/../b is /b: that is the one moved to and saved, so
    // that no folder a is made on the way and the setting reads as it is.
    if (setting) {
        target = normalise_path(target);
        setting = target.string();
    }
    FolderLock lock("moving the engines folder to " + target.string());
    if (!lock.held()) return lock.refusal();
    auto cur = resolve_engines_dir(host);
    if (auto* err = std::get_if<std::string>(&cur)) return *err;
    const fs::path current = std::get<fs::path>(cur);
    // Nothing has to move, but the setting is still saved, since it may go from a spelt-out path
    // to the default or back.
    if (same_dir(current, target)) {
        if (auto err = save(setting)) return *err;
        return engines_directory_state(host);
    }
    // A folder cannot be renamed into itself, and copying it there would never finish.
    if (is_inside(target, current))
        return target.string() + " is inside the current engines folder, so it cannot be its new home";
    std::error_code ec;
    auto st = fs::status(target, ec);
    if (!ec && fs::exists(st)) {
        if (!fs::is_directory(st)) return target.string() + " is not a folder";
        fs::directory_iterator it(target, ec);
        if (ec) return "cannot list " + target.string() + ": " + ec.message();
        // This also refuses a target that lies above an existing current folder, since such a
        // target is not empty.
        if (it != fs::directory_iterator()) return not_empty_text(target, current);
    }
    supervisor.reload();
    MoveOutcome moved;
    try {
        moved = move_dir(current, target);
    } catch (const std::exception& e) {
        return std::string("the move task failed: ") + e.what();
    }
    if (moved.error) return *moved.error;
    if (auto err = save(setting)) {
        // The setting still names the old place: the engines go back there,
        // or the reply says where they are.
        MoveOutcome back = move_dir(target, current);
        if (back.error || back.leftover) return *err + ". The engines are now in " + target.string() + ".";
        supervisor.reload();
        return *err;
    }
    supervisor.reload();
    auto view = engines_directory_state(host);
    if (moved.leftover) {
        // The move has succeeded, so the reply is the new folder's view; the
        // warning goes with it so the user learns what was left behind.
        std::string warning = "the engines were copied to " + target.string() +
                              ", but the old folder is still partly there: " + *moved.leftover;
        log_warn(kTarget, warning);
        // view can itself be an error text, and then the warning is only in the log.
        if (auto* j = std::get_if<Json>(&view)) (*j)["warning"] = std::move(warning);
    }
    return view;
}

}  // namespace br::engine
