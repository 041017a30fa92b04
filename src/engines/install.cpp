// Installing a release from the catalogue: the names it may use, the
// download and its checksum, the extraction into place and the index.
#include "manage.hpp"

#include "archive.hpp"
#include "text.hpp"
#include "download.hpp"
#include "engine_process.hpp"
#include "engines_folder.hpp"
#include "logging.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace br::engine {

namespace fs = std::filesystem;

namespace {

// Used for checksums, whose hex digits may be in either case. The casts matter because tolower is
// undefined for negative char values.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Deletes every real folder beside the kept version, including a ".replaced" copy just moved
// aside. It runs after the index names the new version, so failures are only logged and do not
// undo the install.
void remove_superseded(const fs::path& id_dir, const std::string& kept) {
    std::error_code ec;
    fs::directory_iterator it(id_dir, ec);
    if (ec) {
        log_error(kManageTarget, "cannot list " + id_dir.string() + ": " + ec.message());
        return;
    }
    for (const auto& entry : it) {
        std::error_code tec;
        // is_directory follows links, so the second test is what leaves a link to a folder alone.
        // Plain files stay too.
        const bool folder = entry.is_directory(tec) && !entry.is_symlink(tec);
        if (!folder || entry.path().filename() == kept) continue;
        if (auto removed = remove_dir_retrying(entry.path()); !removed)
            log_warn(kManageTarget, removed.error().message + " — the superseded engine directory is still there");
    }
}

// What is left to do once the download has passed its checksum. command_path is relative, joined
// with "/", and has been through check_command_path.
struct InstallJob {
    InstalledEngineManifest manifest;
    fs::path archive;
    fs::path engines_dir;
    std::string command_path;
};

// Builds the whole install in a staging folder, renames it into place, and only then updates the
// index, so the index is not rewritten for a folder that is not there. The caller holds the folder
// lock and has checked the archive.
Result<Json> install_from_archive(Supervisor& supervisor, const InstallJob& job, const ProgressSink& progress) {
    const std::string& id = job.manifest.id;
    const std::string& version = job.manifest.version;
    const fs::path id_dir = job.engines_dir / id;
    // Version 1.2 is staged in "1.2.partial" beside its final folder "1.2". Sharing a parent lets
    // a plain rename put it in place.
    const fs::path staging = id_dir / (version + ".partial");
    const fs::path version_dir = id_dir / version;
    // An archive that cannot become an install is of no further use.
    auto refuse = [&](const std::string& text) -> Result<Json> {
        clean_up(staging);
        remove_file_logged(job.archive);
        return failed(text);
    };
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as something to clear.
    // Leftovers of an interrupted install must not mix with the new files.
    if (fs::exists(fs::symlink_status(staging, ec)))
        if (auto removed = remove_dir_retrying(staging); !removed) return refuse(removed.error().message);
    fs::create_directories(staging, ec);
    if (ec) return refuse("cannot create " + staging.string() + ": " + ec.message());
    auto extracted = extract_archive(job.archive, staging, [&](std::uint64_t done, std::uint64_t total) {
        if (!progress) return;
        Json p = Json::object();
        p["engineId"] = id;
        p["version"] = version;
        p["phase"] = "extract";
        p["done"] = done;
        p["total"] = total;
        progress(p);
    });
    if (!extracted) return refuse(extracted.error().message);
    const fs::path command = staging / job.command_path;
    if (!fs::is_regular_file(command, ec))
        return refuse(id + " " + version + " does not contain " + job.command_path +
                      " — the release and its archive disagree");
    // Stored modes are never applied: the program is made runnable here, and
    // only that (never setuid or setgid).
    if (::chmod(command.c_str(), 0755) != 0)
        return refuse("cannot write " + command.string() + ": " + std::strerror(errno));
    // Written while still in staging, so the version folder appears with its manifest already
    // inside.
    const fs::path manifest = staging / "engine.json";
    if (auto written = write_file_atomically(manifest, manifest_text(job.manifest)); !written)
        return refuse(written.error().message);

    // The version being installed again is moved aside, not deleted, until
    // the new one is in place.
    const fs::path aside = id_dir / (version + ".replaced");
    // From here on failures return directly instead of through refuse, so they leave the archive
    // on disk.
    bool replacing = fs::exists(fs::symlink_status(version_dir, ec));
    if (replacing) {
        supervisor.reload();
        // An old ".replaced" folder has to go first, because a rename onto a folder that is not
        // empty fails.
        if (fs::exists(fs::symlink_status(aside, ec)))
            if (auto removed = remove_dir_retrying(aside); !removed) return removed.error();
        if (auto rec = fs_ops().rename(version_dir, aside))
            return failed("cannot move " + version_dir.string() + " aside to " + aside.string() + ": " + rec.message());
    }
    // If the new folder cannot take its place, the version moved aside is renamed back before the
    // error is returned.
    if (auto rec = fs_ops().rename(staging, version_dir)) {
        if (replacing) fs_ops().rename(aside, version_dir);
        return failed("cannot move " + staging.string() + " into place at " + version_dir.string() + ": " +
                      rec.message());
    }
    auto index = read_installed_index(job.engines_dir);
    if (!index) return index.error();
    // The index keeps one version per engine: entries with this id are dropped and the new one
    // goes last. Installing a 2 over [a 1, b 1] gives [b 1, a 2].
    std::vector<InstalledEngineRef> kept;
    for (auto& e : index.value())
        if (e.id != id) kept.push_back(std::move(e));
    kept.push_back({id, version});
    if (auto written = write_installed_index(job.engines_dir, kept); !written) return written.error();
    // The archive and the older versions go only after the index is written; a failure before this
    // point leaves both on disk.
    remove_file_logged(job.archive);
    supervisor.reload();
    remove_superseded(id_dir, version);
    // The answer comes from a fresh scan rather than from the job. An error from here on means the
    // files and the index are already in place.
    auto scan = scan_installed_engines(supervisor.host());
    if (!scan) return scan.error();
    for (const auto& e : scan.value())
        if (e.id == id && e.version == version) return e.to_json();
    return failed(id + " " + version + " was installed but is not in installed.json");
}

}  // namespace

// Accepts ASCII letters, digits and "+", "-", ".", "_". With no separator allowed and "." and ".."
// refused, a name stays a single folder below its parent; "1.0..2" is fine.
bool check_dir_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128) && c != '+' &&
            c != '-' && c != '.' && c != '_')
            return false;
    return true;
}

// Turns a catalogue path into a relative one joined with "/", accepting both slashes whatever the
// platform. "bin\engine" becomes "bin/engine" and "a//b/./c" becomes "a/b/c", while "../x", "/x",
// "./x" and "C:x" are refused.
Result<fs::path> check_command_path(const std::string& command) {
    auto refuse = [&](const std::string& kind) -> Result<fs::path> {
        return failed(command + " is not a path inside the install directory (" + kind + ")");
    };
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    std::size_t i = 0;
    if (command.size() >= 2 && command[1] == ':' && std::isalpha(static_cast<unsigned char>(command[0])))
        return refuse("Prefix(" + quoted(command.substr(0, 2)) + ")");
    // Tested before the single separator, since a path with two leading separators would match
    // that check as well and be reported as RootDir.
    if (command.size() >= 2 && sep(command[0]) && sep(command[1])) return refuse("Prefix(UNC)");
    if (!command.empty() && sep(command[0])) return refuse("RootDir");
    std::string out;
    bool first = true;
    // For "a/b" the parts start at 0 and 2, then i becomes 4 and the loop ends. A trailing
    // separator brings i to exactly size(), where substr still yields an empty part, which is
    // skipped.
    while (i <= command.size()) {
        std::size_t j = i;
        while (j < command.size() && !sep(command[j])) ++j;
        std::string part = command.substr(i, j - i);
        i = j + 1;
        if (part.empty()) continue;
        if (part == ".") {
            // Only a leading "." is refused; after a real part it is dropped.
            if (first) return refuse("CurDir");
            continue;
        }
        if (part == "..") return refuse("ParentDir");
        first = false;
        out += (out.empty() ? "" : "/") + part;
    }
    // Only an empty command gets this far with nothing collected.
    if (out.empty()) return failed(command + " names no file");
    return fs::path(out);
}

Result<Json> install_engine(Supervisor& supervisor, const std::string& id, const std::string& version,
                            const ProgressSink& progress) {
    // Both names become parts of paths below, so they are checked before anything is fetched or
    // created.
    if (!check_dir_name(id)) return failed("engine id " + quoted(id) + " cannot be a directory name");
    if (!check_dir_name(version)) return failed("engine version " + quoted(version) + " cannot be a directory name");
    const std::string url = engine_catalogue_url();
    auto fetched = fetch_catalogue(url);
    if (!fetched) return fetched.error();
    const auto& catalogue = fetched.value();
    // engine and release point into the fetched catalogue, so fetched must stay alive until the
    // job has copied what it needs.
    const CatalogueEngine* engine = nullptr;
    for (const auto& e : catalogue.engines)
        if (e.id == id) {
            engine = &e;
            break;
        }
    if (!engine) return failed("the catalogue at " + url + " has no engine " + quoted(id));
    const CatalogueRelease* release = nullptr;
    for (const auto& r : engine->releases)
        if (r.version == version && r.platform == PLATFORM) {
            release = &r;
            break;
        }
    if (!release) return failed("the catalogue has no " + id + " " + version + " for " + PLATFORM);
    // Checked before the download, so a release with an unusable path costs no transfer.
    auto command = check_command_path(release->command);
    if (!command) return command.error();

    // The lock object lives to the end of the function, so the download, the folder moves and the
    // index rewrite all happen under it. The catalogue is fetched before it is taken.
    FolderLock lock("installing " + id + " " + version);
    if (!lock.held()) return failed(lock.refusal());
    auto dir = resolve_engines_dir(supervisor.host());
    if (!dir) return dir.error();
    const fs::path engines_dir = dir.value();
    const fs::path downloads = engines_dir / ".downloads";
    std::error_code ec;
    fs::create_directories(downloads, ec);
    if (ec) return failed("cannot create " + downloads.string() + ": " + ec.message());
    const fs::path archive = downloads / (id + "-" + version + ".zip");
    Download got = download(*release, archive, id, version, progress);
    if (got.error) return failed(*got.error);
    // White space around the published checksum is ignored, and so is letter case in the
    // comparison.
    const std::string expected = std::string(trim_white_space(release->sha256));
    // Compared before anything is unpacked. On a mismatch the archive is deleted, and the message
    // shows both digests.
    if (!ascii_iequal(expected, got.digest)) {
        remove_file_logged(archive);
        return failed(id + " " + version +
                      " does not match the checksum the catalogue published, so nothing was installed." +
                      "\nexpected sha256 " + expected + "\nactual   sha256 " + got.digest);
    }
    // The manifest names the program as it lies on this system, with "/".
    InstallJob job{{id, engine->name, version, command.value().string(), release->args, release->instances},
                   archive,
                   engines_dir,
                   command.value().string()};
    // File system calls without an error code, such as stepping through a directory, can throw.
    // The exception becomes an ordinary failed result here.
    try {
        return install_from_archive(supervisor, job, progress);
    } catch (const std::exception& e) {
        return failed(std::string("the install task failed: ") + e.what());
    }
}

}  // namespace br::engine
