// The engine commands: the engine list, one request to one engine, and the
// choice and view of where the engine list comes from.
#include "installed.hpp"
#include "module_commands.hpp"
#include "settings.hpp"
#include "supervisor.hpp"

namespace br {

void register_engine_commands(Dispatcher& d) {
    d.add("list_engines", Runs::Sync, [](App& app, const Args& args) {
        return app.state<Supervisor>("supervisor", args.command())->list();
    });

    d.add("engine_request", Runs::Async, [](App& app, const Args& args) -> Json {
        const auto engine_id = args.get<std::string>("engineId");
        const auto method = args.get<std::string>("method");
        Json params;  // absent and null both mean none
        try {
            params = args.any("params");
        } catch (const Failure&) {
        }
        auto supervisor = app.state_in_task<Supervisor>("brindlemar_desktop_lib::engines::Supervisor");
        auto process = supervisor->acquire(engine_id, app);
        try {
            const engine::SortedJson sorted(params);
            engine::SortedJson result =
                process->request(method, params.is_null() ? nullptr : &sorted, supervisor->request_timeout());
            process.reset();
            return Json(result);
        } catch (const Failure&) {
            throw;
        } catch (const std::exception& e) {
            throw Failure(std::string("engine task failed: ") + e.what());
        }
    });

    d.add("engine_source", Runs::Sync, [](App& app, const Args&) { return engine::engine_source_state(app); });

    d.add("set_use_dev_engine_file", Runs::Sync, [](App& app, const Args& args) {
        auto supervisor = app.state<Supervisor>("supervisor", args.command());
        const bool use = args.get<bool>("useDevFile");
        {
            std::lock_guard lock(settings_lock());
            AppSettings settings = load_settings(app);
            settings.use_dev_engine_file = use;
            if (auto err = save_settings(app, settings)) throw Failure(*err);
        }
        supervisor->reload(app);
        return engine::engine_source_state(app);
    });

    d.add("list_installed_engines", Runs::Sync, [](App& app, const Args&) {
        auto scan = engine::scan_installed_engines(app);
        if (auto* err = std::get_if<std::string>(&scan)) throw Failure(*err);
        Json out = Json::array();
        for (const auto& e : std::get<std::vector<engine::InstalledEngine>>(scan)) out.push_back(e.to_json());
        return out;
    });

    d.add("engines_directory", Runs::Sync, [](App& app, const Args&) {
        auto state = engine::engines_directory_state(app);
        if (auto* err = std::get_if<std::string>(&state)) throw Failure(*err);
        return std::get<Json>(state);
    });
}

}  // namespace br
