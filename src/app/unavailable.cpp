// Commands whose subsystems are not part of this build yet. Their names are
// routed, their arguments and states are taken as the finished commands
// will take them, and they answer what they can without their subsystem:
// nobody is connected.
#include "engines/supervisor.hpp"
#include "module_commands.hpp"
#include "peer_state.hpp"

namespace br {

Handler unavailable(const std::string& what) {
    return [what](App&, const Args&) -> Json { throw Failure(what + " is not available in this build"); };
}

namespace {

[[noreturn]] void not_available(const std::string& what) { throw Failure(what + " is not available in this build"); }

}  // namespace

void register_engine_management_commands(Dispatcher& d) {
    const char* what = "engine management";
    d.add("set_engines_directory", Runs::Async, [what](App& app, const Args& a) -> Json {
        a.get<std::string>("path");
        app.state_in_task<Supervisor>("brindlemar_desktop_lib::engines::Supervisor");
        not_available(what);
    });
    d.add("use_default_engines_directory", Runs::Async, [what](App& app, const Args&) -> Json {
        app.state_in_task<Supervisor>("brindlemar_desktop_lib::engines::Supervisor");
        not_available(what);
    });
    d.add("fetch_engine_catalogue", Runs::Async, unavailable(what));
    for (const char* name : {"install_engine", "remove_engine"})
        d.add(name, Runs::Async, [what](App& app, const Args& a) -> Json {
            a.get<std::string>("id");
            a.get<std::string>("version");
            app.state_in_task<Supervisor>("brindlemar_desktop_lib::engines::Supervisor");
            not_available(what);
        });
    d.add("app_update", Runs::Async, unavailable("the update check"));
}

void register_peer_commands(Dispatcher& d) {
    const char* what = "peer play";
    d.add("peer_host", Runs::Sync, [what](App& app, const Args& a) -> Json {
        app.state<PeerState>("state", a.command());
        a.optional<std::uint16_t>("port");
        not_available(what);
    });
    d.add("peer_join", Runs::Sync, [what](App& app, const Args& a) -> Json {
        app.state<PeerState>("state", a.command());
        a.get<std::string>("address");
        not_available(what);
    });
    d.add("peer_send", Runs::Sync, [](App& app, const Args& a) -> Json {
        app.state<PeerState>("state", a.command());
        auto line = a.get<std::string>("line");
        if (line.find('\n') != std::string::npos)
            throw Failure("a message must not contain a newline; the link frames on one");
        if (line.size() >= 65536) throw Failure("a message must be under 65536 bytes");
        throw Failure("there is no player connected");
    });
    // With no link there is nothing to take away and nothing to report.
    d.add("peer_disconnect", Runs::Sync, [](App& app, const Args& a) -> Json {
        app.state<PeerState>("state", a.command())->generation++;
        return nullptr;
    });
}

}  // namespace br
