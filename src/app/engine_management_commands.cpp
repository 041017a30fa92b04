// The engine management commands: the catalogue, installs and removals, the
// engines folder's move, and the application's update check.
#include "build_info.hpp"
#include "manage.hpp"
#include "commands.hpp"
#include "settings.hpp"

namespace br {

namespace {

// The five commands below that deal with engines reach their shared Supervisor through this one
// key.
std::shared_ptr<Supervisor> supervisor_of(App& app) {
    return app.state_in_task<Supervisor>("brindlemar_desktop_lib::engines::Supervisor");
}

// The returned callback stores the engines folder in the settings and hands back the outcome of
// the save. It holds app by reference, so it must not outlive the App.
engine::SaveEnginesDir engines_dir_saver(App& app) {
    return [&app](const std::optional<std::string>& dir) -> Result<void> {
        // The lock covers both load and save; otherwise a change saved by another holder in
        // between would be overwritten with this older copy.
        std::lock_guard lock(settings_lock());
        AppSettings s = load_settings(app);
        // Only this field changes; the other settings are saved as loaded. An empty optional
        // clears the folder.
        s.engines_dir = dir;
        return save_settings(app, s);
    };
}

}  // namespace

void register_engine_management_commands(Dispatcher& d) {
    d.add("set_engines_directory", Runs::Async, [](App& app, const Args& a) -> Result<Json> {
        auto path = a.arg<std::string>("path");
        // An argument that cannot be read ends the command before the supervisor is looked up or a
        // folder changes.
        if (!path) return path.error();
        auto supervisor = supervisor_of(app);
        return engine::change_engines_directory(*supervisor, path.value(), engines_dir_saver(app));
    });
    d.add("use_default_engines_directory", Runs::Async, [](App& app, const Args&) {
        auto supervisor = supervisor_of(app);
        // The empty optional in place of a path asks for the default folder.
        return engine::change_engines_directory(*supervisor, std::nullopt, engines_dir_saver(app));
    });
    d.add("fetch_engine_catalogue", Runs::Async,
          [](App& app, const Args&) { return engine::engine_catalogue_view(supervisor_of(app)->host()); });
    d.add("install_engine", Runs::Async, [](App& app, const Args& a) -> Result<Json> {
        auto id = a.arg<std::string>("id");
        if (!id) return id.error();
        auto version = a.arg<std::string>("version");
        if (!version) return version.error();
        auto supervisor = supervisor_of(app);
        // Progress goes out as events while the install runs; the command's own reply is what
        // install_engine returns at the end.
        return engine::install_engine(*supervisor, id.value(), version.value(),
                                      [&app](const Json& p) { app.emit("engine:install-progress", p); });
    });
    d.add("remove_engine", Runs::Async, [](App& app, const Args& a) -> Result<Json> {
        auto id = a.arg<std::string>("id");
        if (!id) return id.error();
        auto version = a.arg<std::string>("version");
        if (!version) return version.error();
        auto supervisor = supervisor_of(app);
        if (auto removed = engine::remove_engine(*supervisor, id.value(), version.value()); !removed)
            return removed.error();
        // A removal has nothing to report, so success is answered with null.
        return Json(nullptr);
    });
    // Needs no supervisor: the check starts from the running build's version alone.
    d.add("app_update", Runs::Async,
          [](App&, const Args&) { return engine::app_update_status(BuildInfo::current().version); });
}

}  // namespace br
