// Commands whose subsystems are not part of this build yet. Their names are
// routed, their arguments and states are taken as the finished commands
// will take them, and they answer what they can without their subsystem:
// nobody is connected and nobody is signed in.
#include "account.hpp"
#include "module_commands.hpp"
#include "peer_state.hpp"

namespace br {

Handler unavailable(const std::string& what) {
    return [what](App&, const Args&) -> Json { throw Failure(what + " is not available in this build"); };
}

namespace {

[[noreturn]] void not_available(const std::string& what) { throw Failure(what + " is not available in this build"); }

}  // namespace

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

void register_account_commands(Dispatcher& d) {
    d.add("account_state", Runs::Sync,
          [](App& app, const Args& a) { return app.state<Account>("account", a.command())->state(); });
    d.add("account_sign_in", Runs::Async, [](App& app, const Args&) -> Json {
        app.state_in_task<Account>("brindlemar_account::Account");
        if (oidc_client_id().empty())
            throw Failure(
                "Cloud sign-in is not set up for this build yet. A developer can point it at a test "
                "client with BR_OIDC_CLIENT_ID.");
        not_available("account sign-in");
    });
    // Nobody is ever signed in here, so there is nothing to end.
    d.add("account_sign_out", Runs::Async, [](App& app, const Args&) -> Json {
        app.state_in_task<Account>("brindlemar_account::Account");
        return nullptr;
    });
}

}  // namespace br
