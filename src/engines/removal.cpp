// Removing an installed version: out of the index first, then off the disk.
#include "manage.hpp"

#include "engines_folder.hpp"
#include "logging.hpp"

namespace br::engine {

namespace fs = std::filesystem;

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
    fs::remove(id_dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        log_warn(kManageTarget, id_dir.string() + " still has versions in it: " + ec.message());
    return std::nullopt;
}

}  // namespace br::engine
