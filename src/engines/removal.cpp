// Removing an installed version: out of the index first, then off the disk.
#include "manage.hpp"

#include "engines_folder.hpp"
#include "logging.hpp"

namespace br::engine {

namespace fs = std::filesystem;

// Both names become path components of the folder deleted below, so they are checked before the
// lock is taken or anything is touched.
Result<void> remove_engine(Supervisor& supervisor, const std::string& id, const std::string& version) {
    if (!check_dir_name(id)) return failed("engine id " + quoted(id) + " cannot be a directory name");
    if (!check_dir_name(version)) return failed("engine version " + quoted(version) + " cannot be a directory name");
    // Held until return, so no install or move can change the index between the read and the
    // rewrite, or use the folder during deletion.
    FolderLock lock("removing " + id + " " + version);
    if (!lock.held()) return failed(lock.refusal());
    auto dir = resolve_engines_dir(supervisor.host());
    if (!dir) return dir.error();
    const fs::path engines_dir = dir.value();
    auto index = read_installed_index(engines_dir);
    if (!index) return index.error();
    std::vector<InstalledEngineRef> kept;
    bool removed = false;
    for (auto& e : index.value()) {
        // Both parts must match: removing bep 1.0.0 keeps bep 1.1.0, and duplicate entries all go.
        if (e.id == id && e.version == version)
            removed = true;
        else
            kept.push_back(std::move(e));
    }
    if (!removed) return failed(id + " " + version + " is not installed");
    // Written before the deletion, so a failed write leaves the files in place and a failed
    // deletion leaves an unlisted folder, not a listed engine with missing files.
    if (auto written = write_installed_index(engines_dir, kept); !written) return written.error();
    supervisor.reload();
    const fs::path id_dir = engines_dir / id;
    if (auto removed = remove_dir_retrying(id_dir / version); !removed)
        return failed(removed.error().message + ". " + id + " " + version +
                      " is no longer listed; delete the folder by hand.");
    std::error_code ec;
    // Deletes only an empty directory, so the id folder stays while another version is in it; that
    // error is logged and the removal still succeeds.
    fs::remove(id_dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        log_warn(kManageTarget, id_dir.string() + " still has versions in it: " + ec.message());
    return {};
}

}  // namespace br::engine
