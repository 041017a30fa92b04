// The account commands: who is signed in, sign-in through the system
// browser, and sign-out.
#include "account.hpp"
#include "app.hpp"
#include "text.hpp"
#include "dispatcher.hpp"
#include "commands.hpp"
#include "opener.hpp"

namespace br {

std::shared_ptr<Account> make_account(OidcConfig config) {
    // The shell reports a failed start as text and an empty string means success; the exception
    // turns that text into the BrowserOpen kind for the account code that calls this opener.
    return Account::create(std::move(config), [](const std::string& url) {
        std::string err = shell::open_in_browser(url);
        if (!err.empty()) throw account::AccountError(account::ErrorKind::BrowserOpen, err);
    });
}

void register_account_commands(Dispatcher& d) {
    d.add("account_state", Runs::Sync, [](App& app, const Args& a) -> Result<Json> {
        auto account = app.managed<Account>("account", a.command());
        // A failed lookup of the managed account becomes the command's own error, in place of a
        // state.
        if (!account) return account.error();
        return account.value()->state_json();
    });
    d.add("account_sign_in", Runs::Async, [](App& app, const Args&) -> Result<Json> {
        auto account = app.state_in_task<Account>("brindlemar_account::Account");
        std::string client = oidc_client_id();
        // Checked before sign-in starts, so a build without a client identifier answers with this
        // message and opens no browser. An identifier of white space alone counts as missing too.
        if (is_blank(client))
            return Error{ErrorCode::Failed,
                         "Cloud sign-in is not set up for this build yet. A developer can point it at a test "
                         "client with BR_OIDC_CLIENT_ID."};
        auto profile = account->try_sign_in();
        if (!profile) return profile.error();
        return profile.value().to_json();
    });
    d.add("account_sign_out", Runs::Async, [](App& app, const Args&) -> Result<Json> {
        auto account = app.state_in_task<Account>("brindlemar_account::Account");
        auto signed_out = account->try_sign_out();
        if (!signed_out) return signed_out.error();
        // Sign-out has no value to give, so success is a null Json.
        return Json();
    });
}

}  // namespace br
