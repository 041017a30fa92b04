// The engine commands: the engine list, one request to one engine, and the
// choice and view of where the engine list comes from.
#include "installed.hpp"
#include "engine_commands.hpp"
#include "supervisor.hpp"

namespace br {

// Each handler looks the supervisor up when it is called instead of capturing it, so the commands
// can be registered before one is managed; until then the Sync commands that need it answer with
// an error. Only engine_request runs Async, since it alone waits for an engine's reply.
void register_engine_commands(Dispatcher& d) {
    d.add("list_engines", Runs::Sync, [](App& app, const Args& args) -> Result<Json> {
        auto supervisor = app.managed<Supervisor>("supervisor", args.command());
        if (!supervisor) return supervisor.error();
        return supervisor.value()->list();
    });

    d.add("engine_request", Runs::Async, [](App& app, const Args& args) -> Result<Json> {
        // Both arguments are checked before an engine is acquired, so a malformed call does not
        // take one up.
        const auto engine_id = args.arg<std::string>("engineId");
        if (!engine_id) return engine_id.error();
        const auto method = args.arg<std::string>("method");
        if (!method) return method.error();
        Json params;  // absent and null both mean none
        if (auto given = args.any_arg("params")) params = *given.value();
        auto supervisor = app.state_in_task<Supervisor>("brindlemar_desktop_lib::engines::Supervisor");
        auto acquired = supervisor->acquire(engine_id.value(), app);
        if (!acquired) return acquired.error();
        auto process = std::move(acquired).value();
        // Has to be read before the supervisor is let go below.
        const auto timeout = supervisor->request_timeout();
        // Only the process is held while the request waits, so the host's
        // end can stop the runner, and with it every engine, at any time.
        supervisor.reset();
        try {
            const engine::SortedJson sorted(params);
            // Null params pass a null pointer, which leaves the member out of the request, while
            // an empty object is sent as {}. sorted is a local so that it outlives the call that
            // is given its address.
            auto result = process->request(method.value(), params.is_null() ? nullptr : &sorted, timeout);
            // The process is let go before the reply is built, on success and on error alike.
            process.reset();
            if (!result) return result.error();
            return Json(result.value());
        } catch (const std::exception& e) {
            return failed(std::string("engine task failed: ") + e.what());
        }
    });

    d.add("engine_source", Runs::Sync, [](App& app, const Args& args) -> Result<Json> {
        auto supervisor = app.managed<Supervisor>("supervisor", args.command());
        if (!supervisor) return supervisor.error();
        return engine::engine_source_state(supervisor.value()->host());
    });

    d.add("set_use_dev_engine_file", Runs::Sync, [](App& app, const Args& args) -> Result<Json> {
        auto supervisor = app.managed<Supervisor>("supervisor", args.command());
        if (!supervisor) return supervisor.error();
        // The order matters from here: the argument is checked, the choice is saved, and only then
        // are the engines reloaded. A bad argument or a failed save returns early and leaves the
        // running engines alone.
        const auto use = args.arg<bool>("useDevFile");
        if (!use) return use.error();
        const auto& host = supervisor.value()->host();
        // The host may come without a save function, and calling an empty one would throw.
        if (!host.save_use_dev_engine_file) return failed("the engine source cannot be changed");
        if (auto saved = host.save_use_dev_engine_file(use.value()); !saved) return failed(saved.error().message);
        supervisor.value()->reload();
        // Asked after the reload, so the reply shows the source now in force.
        return engine::engine_source_state(host);
    });

    d.add("list_installed_engines", Runs::Sync, [](App& app, const Args& args) -> Result<Json> {
        auto supervisor = app.managed<Supervisor>("supervisor", args.command());
        if (!supervisor) return supervisor.error();
        // Scans on every call, so a change to the installed engines shows without a reload.
        auto scan = engine::scan_installed_engines(supervisor.value()->host());
        if (!scan) return scan.error();
        Json out = Json::array();
        for (const auto& e : scan.value()) out.push_back(e.to_json());
        return out;
    });

    d.add("engines_directory", Runs::Sync, [](App& app, const Args& args) -> Result<Json> {
        auto supervisor = app.managed<Supervisor>("supervisor", args.command());
        if (!supervisor) return supervisor.error();
        return engine::engines_directory_state(supervisor.value()->host());
    });
}

}  // namespace br
