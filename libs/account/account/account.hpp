#pragma once
// The account: who is signed in during this run, the sign-in through the
// system browser, sign-out, and a fresh access token on demand. Nothing is
// restored at start-up; the refresh token of a sign-in stays in the keyring
// until a sign-out (or a later sign-in as someone else) removes it.
#include "account/error.hpp"
#include "account/oidc.hpp"
#include "account/redirect.hpp"
#include "account/token_store.hpp"
#include "result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace br::account {

inline constexpr const char* kLogTarget = "brindlemar_account";

struct OidcConfig {
    std::string authority;
    std::string client_id;
};

struct AccountProfile {
    std::string sub;
    std::string name;
    std::string email;

    Json to_json() const { return Json{{"sub", sub}, {"name", name}, {"email", email}}; }
};

// The name trimmed when it is not blank, else the e-mail address trimmed,
// else "Brindlemar account".
std::string display_label(const std::optional<std::string>& name, const std::optional<std::string>& email);

// The clocks the account reads: monotonic for token lifetimes, the wall
// clock (seconds) for the ID token's expiry.
struct Clock {
    std::function<std::chrono::steady_clock::time_point()> steady = [] { return std::chrono::steady_clock::now(); };
    std::function<std::int64_t()> wall_seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
};

class Account {
public:
    Account(OidcConfig config, std::unique_ptr<OidcHttp> http, std::unique_ptr<TokenStore> tokens,
            std::unique_ptr<Redirect> redirect, Clock clock = {});
    // The real components: libcurl, the keyring, the loopback listener.
    static std::shared_ptr<Account> create(OidcConfig config, BrowserOpener opener);

    const OidcConfig& config() const { return m_config; }
    // Who is signed in, read under the lock only long enough to copy it.
    std::optional<AccountProfile> state() const;
    Json state_json() const;
    // The account's boundary: each call answers with its value or the
    // `Error` whose text the page is shown, the account's own message.
    //
    // The whole sign-in; blocks while the user works in the browser.
    Result<AccountProfile> try_sign_in();
    // Always leaves the account signed out; fails only when the keyring
    // refuses to delete the stored token.
    Result<void> try_sign_out();
    // A token good for more than another 60 seconds, refreshed when needed.
    Result<std::string> try_access_token();

    // The same three throwing the `AccountError`, as the library's parts
    // report to each other.
    AccountProfile sign_in();
    void sign_out();
    std::string access_token();

private:
    struct Session {
        std::string sub;
        std::string name;
        std::string email;
        std::string access_token;
        std::string token_endpoint;
        std::optional<std::string> revocation_endpoint;
        std::chrono::steady_clock::time_point expires_at;
        std::uint64_t generation = 0;
    };

    AccountProfile sign_in(RedirectWait& wait);
    // Revokes (when it can) and deletes the stored token of an ended session.
    void forget(const Session& ended);

    OidcConfig m_config;
    std::unique_ptr<OidcHttp> m_http;
    std::unique_ptr<TokenStore> m_tokens;
    std::unique_ptr<Redirect> m_redirect;
    Clock m_clock;
    mutable std::mutex m_mutex;
    std::optional<Session> m_session;
    std::uint64_t m_generation = 0;
};

}  // namespace br::account
