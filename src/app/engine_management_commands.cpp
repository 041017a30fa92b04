// The engine management commands: the catalogue, installs and removals, the
// engines folder's move, and the application's update check.
#include "build_info.hpp"
#include "manage.hpp"
#include "commands.hpp"
#include "settings.hpp"

namespace br {

namespace {

template <typename T>
T value_or_fail(engine::Outcome<T> outcome) {
    if (auto* err = std::get_if<std::string>(&outcome)) throw Failure(*err);
    return std::get<T>(std::move(outcome));
}

std::shared_ptr<Supervisor> supervisor_of(App& app) {
    return app.state_in_task<Supervisor>("brindlemar_desktop_lib::engines::Supervisor");
}

engine::SaveEnginesDir engines_dir_saver(App& app) {
    return [&app](const std::optional<std::string>& dir) -> std::optional<std::string> {
        std::lock_guard lock(settings_lock());
        AppSettings s = load_settings(app);
        s.engines_dir = dir;
        return save_settings(app, s);
    };
}

}  // namespace

void register_engine_management_commands(Dispatcher& d) {
    d.add("set_engines_directory", Runs::Async, [](App& app, const Args& a) -> Json {
        auto path = a.get<std::string>("path");
        auto supervisor = supervisor_of(app);
        return value_or_fail(engine::change_engines_directory(*supervisor, path, engines_dir_saver(app)));
    });
    d.add("use_default_engines_directory", Runs::Async, [](App& app, const Args&) -> Json {
        auto supervisor = supervisor_of(app);
        return value_or_fail(engine::change_engines_directory(*supervisor, std::nullopt, engines_dir_saver(app)));
    });
    d.add("fetch_engine_catalogue", Runs::Async, [](App& app, const Args&) -> Json {
        return value_or_fail(engine::engine_catalogue_view(supervisor_of(app)->host()));
    });
    d.add("install_engine", Runs::Async, [](App& app, const Args& a) -> Json {
        auto id = a.get<std::string>("id");
        auto version = a.get<std::string>("version");
        auto supervisor = supervisor_of(app);
        return value_or_fail(engine::install_engine(*supervisor, id, version,
                                                    [&app](const Json& p) { app.emit("engine:install-progress", p); }));
    });
    d.add("remove_engine", Runs::Async, [](App& app, const Args& a) -> Json {
        auto id = a.get<std::string>("id");
        auto version = a.get<std::string>("version");
        auto supervisor = supervisor_of(app);
        if (auto err = engine::remove_engine(*supervisor, id, version)) throw Failure(*err);
        return nullptr;
    });
    d.add("app_update", Runs::Async, [](App&, const Args&) -> Json {
        return value_or_fail(engine::app_update_status(BuildInfo::current().version));
    });
}

}  // namespace br
