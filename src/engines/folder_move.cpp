// Moving the engines folder: by renaming it, or by copying it across file
// systems, then saving the new place as the setting.
#include "manage.hpp"

#include "text.hpp"
#include "engines_folder.hpp"
#include "logging.hpp"

#include <algorithm>

namespace br::engine {

namespace fs = std::filesystem;

namespace {

// The bytes of the files below a folder, links followed as the copy follows them.
std::uintmax_t tree_size(const fs::path& dir) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (it->is_regular_file(fec)) total += it->file_size(fec);
    }
    return total;
}

// What stands in a folder that is not empty, and what to do when it is what
// a move that was stopped half-way left: a part of the current folder.
std::string not_empty_text(const fs::path& target, const fs::path& current) {
    std::vector<std::string> names;
    bool from_current = true;
    std::error_code ec;
    for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
        std::error_code sec;
        if (!fs::exists(fs::symlink_status(current / it->path().filename(), sec))) from_current = false;
    }
    std::sort(names.begin(), names.end());
    std::string held;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) held += (i ? ", " : "") + names[i];
    if (names.size() > 3) held += " and " + std::to_string(names.size() - 3) + " more";
    std::string text = target.string() +
                       " is not empty. Choose an empty folder — Brindlemar keeps its engines in it and moves the whole "
                       "folder if you change this again. It holds " +
                       held + ".";
    if (from_current && !names.empty())
        text += " That looks like a copy of " + current.string() +
                " that was stopped before it finished; the engines are still in " + current.string() + ", so delete " +
                target.string() + " and try again.";
    return text;
}

}  // namespace

bool is_inside(const fs::path& path, const fs::path& ancestor) {
    auto p = path_components(path), a = path_components(ancestor);
    return a.size() <= p.size() && std::equal(a.begin(), a.end(), p.begin());
}

Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to) {
    if (is_inside(to, from))
        return failed(to.string() + " is inside " + from.string() + ", so it cannot be a copy of it");
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return failed("cannot create " + to.string() + ": " + ec.message());
    fs::directory_iterator it(from, ec);
    if (ec) return failed("cannot list " + from.string() + ": " + ec.message());
    for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) return failed("cannot read an entry of " + from.string() + ": " + ec.message());
        const fs::path dest = to / it->path().filename();
        std::error_code tec;
        if (it->is_directory(tec) && !it->is_symlink(tec)) {
            if (auto copied = copy_dir_recursive(it->path(), dest); !copied) return copied;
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
            return failed("cannot copy " + it->path().string() + " to " + dest.string() + ": " + tec.message());
        }
    }
    if (ec) return failed("cannot read an entry of " + from.string() + ": " + ec.message());
    return {};
}

MoveOutcome move_dir(const fs::path& from, const fs::path& to) {
    std::error_code ec;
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
        fs::remove(to, ec);
        if (ec) return {"cannot clear " + to.string() + ": " + ec.message(), {}};
    }
    auto rec = fs_ops().rename(from, to);
    if (!rec) return {};
    log_error(kManageTarget, "cannot move " + from.string() + " to " + to.string() + " in one step (" + rec.message() +
                                 "); copying instead");
    // A copy that cannot fit is not begun.
    const std::uintmax_t needed = tree_size(from);
    if (auto free = fs_ops().free_space(to.has_parent_path() ? to.parent_path() : to); free && *free < needed)
        return {"cannot copy " + from.string() + " to " + to.string() + ": " +
                    std::make_error_code(std::errc::no_space_on_device).message() + " (the engines take " +
                    std::to_string(needed) + " bytes, " + std::to_string(*free) + " are free there)",
                {}};
    if (auto copied = copy_dir_recursive(from, to); !copied) {
        clean_up(to);
        return {copied.error().message, {}};
    }
    // The copy is complete: a partly deleted old folder no longer holds
    // the engines, so the copy is used and what is left is reported.
    if (auto removed = remove_dir_retrying(from); !removed) return {{}, removed.error().message};
    return {};
}

Result<Json> change_engines_directory(Supervisor& supervisor, const std::optional<std::string>& path,
                                      const SaveEnginesDir& save) {
    const EngineHost& host = supervisor.host();
    fs::path target;
    std::optional<std::string> setting;
    if (path) {
        setting = std::string(trim_white_space(*path));
        if (setting->empty()) return failed("no folder was chosen");
        target = *setting;
    } else {
        auto def = default_engines_dir(host);
        if (!def) return def.error();
        target = def.value();
    }
    if (!target.is_absolute()) return failed(target.string() + " is not a full path");
    // A folder typed as /a/../b is /b: that is the one moved to and saved, so
    // that no folder a is made on the way and the setting reads as it is.
    if (setting) {
        target = normalise_path(target);
        setting = target.string();
    }
    FolderLock lock("moving the engines folder to " + target.string());
    if (!lock.held()) return failed(lock.refusal());
    auto cur = resolve_engines_dir(host);
    if (!cur) return cur.error();
    const fs::path current = cur.value();
    if (same_dir(current, target)) {
        if (auto saved = save(setting); !saved) return failed(saved.error().message);
        return engines_directory_state(host);
    }
    if (is_inside(target, current))
        return failed(target.string() + " is inside the current engines folder, so it cannot be its new home");
    std::error_code ec;
    auto st = fs::status(target, ec);
    if (!ec && fs::exists(st)) {
        if (!fs::is_directory(st)) return failed(target.string() + " is not a folder");
        fs::directory_iterator it(target, ec);
        if (ec) return failed("cannot list " + target.string() + ": " + ec.message());
        if (it != fs::directory_iterator()) return failed(not_empty_text(target, current));
    }
    supervisor.reload();
    MoveOutcome moved;
    try {
        moved = move_dir(current, target);
    } catch (const std::exception& e) {
        return failed(std::string("the move task failed: ") + e.what());
    }
    if (moved.error) return failed(*moved.error);
    if (auto saved = save(setting); !saved) {
        // The setting still names the old place: the engines go back there,
        // or the reply says where they are.
        MoveOutcome back = move_dir(target, current);
        if (back.error || back.leftover)
            return failed(saved.error().message + ". The engines are now in " + target.string() + ".");
        supervisor.reload();
        return failed(saved.error().message);
    }
    supervisor.reload();
    auto view = engines_directory_state(host);
    if (moved.leftover) {
        // The move has succeeded, so the reply is the new folder's view; the
        // warning goes with it so the user learns what was left behind.
        std::string warning = "the engines were copied to " + target.string() +
                              ", but the old folder is still partly there: " + *moved.leftover;
        log_warn(kManageTarget, warning);
        if (view) view.value()["warning"] = std::move(warning);
    }
    return view;
}

}  // namespace br::engine
