// Commands whose subsystems are not part of this build yet. Their names are
// routed, their arguments and states are taken as the finished commands
// will take them, and they answer what they can without their subsystem:
// nobody is signed in.
#include "account.hpp"
#include "module_commands.hpp"

namespace br {

Handler unavailable(const std::string& what) {
    return [what](App&, const Args&) -> Json { throw Failure(what + " is not available in this build"); };
}

namespace {

[[noreturn]] void not_available(const std::string& what) { throw Failure(what + " is not available in this build"); }

}  // namespace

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
