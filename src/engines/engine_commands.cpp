// The engine commands: the engine list, one request to one engine, and the
// choice and view of where the engine list comes from.
#include "installed.hpp"
#include "engine_commands.hpp"
#include "supervisor.hpp"

namespace br {

void register_engine_commands(Dispatcher& d) {
    d.add("list_engines", Runs::Sync,
          [](App& app, const Args& args) { return app.state<Supervisor>("supervisor", args.command())->list(); });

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
        const auto timeout = supervisor->request_timeout();
        // Only the process is held while the request waits, so the host's
        // end can stop the runner, and with it every engine, at any time.
        supervisor.reset();
        try {
            const engine::SortedJson sorted(params);
            engine::SortedJson result = process->request(method, params.is_null() ? nullptr : &sorted, timeout);
            process.reset();
            return Json(result);
        } catch (const Failure&) {
            throw;
        } catch (const std::exception& e) {
            throw Failure(std::string("engine task failed: ") + e.what());
        }
    });

    d.add("engine_source", Runs::Sync, [](App& app, const Args& args) {
        return engine::engine_source_state(app.state<Supervisor>("supervisor", args.command())->host());
    });

    d.add("set_use_dev_engine_file", Runs::Sync, [](App& app, const Args& args) {
        auto supervisor = app.state<Supervisor>("supervisor", args.command());
        const bool use = args.get<bool>("useDevFile");
        const auto& host = supervisor->host();
        if (!host.save_use_dev_engine_file) throw Failure("the engine source cannot be changed");
        if (auto err = host.save_use_dev_engine_file(use)) throw Failure(*err);
        supervisor->reload();
        return engine::engine_source_state(host);
    });

    d.add("list_installed_engines", Runs::Sync, [](App& app, const Args& args) {
        auto scan = engine::scan_installed_engines(app.state<Supervisor>("supervisor", args.command())->host());
        if (auto* err = std::get_if<std::string>(&scan)) throw Failure(*err);
        Json out = Json::array();
        for (const auto& e : std::get<std::vector<engine::InstalledEngine>>(scan)) out.push_back(e.to_json());
        return out;
    });

    d.add("engines_directory", Runs::Sync, [](App& app, const Args& args) {
        auto state = engine::engines_directory_state(app.state<Supervisor>("supervisor", args.command())->host());
        if (auto* err = std::get_if<std::string>(&state)) throw Failure(*err);
        return std::get<Json>(state);
    });
}

}  // namespace br
