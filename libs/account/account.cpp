/*
 * Keeps one signed-in session in memory and drives it through an OpenID Connect server, a browser
 * redirect and a token store. A sign-in runs discovery, redirect, code exchange, ID token check
 * and userinfo in that order, then saves the refresh token and publishes the session. m_mutex
 * guards m_session and m_generation and is released before any network or keyring call. Because a
 * session can change during such a call, a generation number tells a slow refresh whether the one
 * it started from is still current. The try_ methods wrap the throwing ones.
 */
#include "account/account.hpp"

#include "bounded_json.hpp"
#include "logging.hpp"
#include "text.hpp"

#include <utility>

namespace br::account {

namespace {

// A refresh the server refuses for good: the grant is gone.
bool grant_gone(const AccountError& e) {
    // Only a server reply can refuse the grant; an unreachable server or a timeout says nothing
    // about it.
    if (e.kind() != ErrorKind::ServerStatus) return false;
    try {
        Json body = parse_bounded<Json>(e.body());
        // value throws when error is present but is not a string, and a body cut short fails to
        // parse. Both end in the catch and count as not refused, so the session is kept.
        return body.is_object() && body.value("error", "") == "invalid_grant";
    } catch (const std::exception&) {
        return false;
    }
}

// An account operation as a value: the `AccountError` that ended it becomes
// the `Error`, its message the text.
template <typename Run>
auto as_result(Run run) -> Result<decltype(run())> {
    // Only AccountError becomes a value; other exceptions pass through to the caller.
    try {
        return run();
    } catch (const AccountError& e) {
        return Error{ErrorCode::Failed, e.what()};
    }
}

}  // namespace

Result<AccountProfile> Account::try_sign_in() {
    return as_result([&] { return sign_in(); });
}

Result<void> Account::try_sign_out() {
    // as_result cannot serve here: a void expression does not convert to Result<void>, so success
    // is returned by hand.
    try {
        sign_out();
        return {};
    } catch (const AccountError& e) {
        return Error{ErrorCode::Failed, e.what()};
    }
}

Result<std::string> Account::try_access_token() {
    return as_result([&] { return access_token(); });
}

std::string display_label(const std::optional<std::string>& name, const std::optional<std::string>& email) {
    if (name) {
        // A name of three spaces trims to empty and falls through to the e-mail address.
        std::string n(trim_white_space(*name));
        if (!n.empty()) return n;
    }
    if (email) {
        std::string e(trim_white_space(*email));
        if (!e.empty()) return e;
    }
    return "Brindlemar account";
}

Account::Account(OidcConfig config, std::unique_ptr<OidcHttp> http, std::unique_ptr<TokenStore> tokens,
                 std::unique_ptr<Redirect> redirect, Clock clock)
    : m_config(std::move(config)),
      m_http(std::move(http)),
      m_tokens(std::move(tokens)),
      m_redirect(std::move(redirect)),
      m_clock(std::move(clock)) {}

std::shared_ptr<Account> Account::create(OidcConfig config, BrowserOpener opener) {
    // The wait limit is read once, here, and stays fixed for the life of the account.
    return std::make_shared<Account>(std::move(config), std::make_unique<BlockingOidcHttp>(),
                                     std::make_unique<CredentialTokenStore>(),
                                     std::make_unique<LoopbackRedirect>(std::move(opener), redirect_wait_limit()));
}

std::optional<AccountProfile> Account::state() const {
    std::lock_guard lock(m_mutex);
    if (!m_session) return std::nullopt;
    return AccountProfile{m_session->sub, m_session->name, m_session->email};
}

Json Account::state_json() const {
    auto profile = state();
    // Signed out reads as JSON null, not as an empty object.
    return profile ? profile->to_json() : Json();
}

AccountProfile Account::sign_in() {
    OidcDiscovery discovery = m_http->discover(m_config.authority);
    std::string verifier = random_url_token();
    std::string state = random_url_token();
    std::string nonce = random_url_token();
    // Bound before the address is built, because the listener's port is part of redirect_uri. The
    // same text is sent again with the code exchange, where OAuth requires it to match.
    std::unique_ptr<RedirectWait> wait = m_redirect->bind();
    std::string redirect_uri = wait->redirect_uri();
    std::string url = authorization_url(discovery.authorization_endpoint, m_config.client_id, redirect_uri,
                                        pkce_challenge(verifier), state, nonce);
    RedirectParams params = wait->wait(url);
    // The browser learns how the sign-in ended only once it has ended.
    try {
        if (params.error)
            throw AccountError(ErrorKind::BrowserDenied, params.error_description.value_or(*params.error));
        // An absent state counts as a mismatch, while an absent iss is accepted below.
        if (!params.state || *params.state != state) throw AccountError(ErrorKind::StateMismatch);
        if (params.iss && *params.iss != discovery.issuer)
            throw AccountError(ErrorKind::BrowserDenied,
                               "the redirect came from another server, '" + *params.iss + "'");
        if (!params.code) throw AccountError(ErrorKind::MissingCode);

        TokenResponse tokens =
            m_http->exchange_code(discovery.token_endpoint, *params.code, redirect_uri, m_config.client_id, verifier);
        if (!tokens.id_token) throw AccountError(ErrorKind::NoIdToken);
        Json keys = m_http->keys(discovery.jwks_uri);
        std::string sub = verify_id_token(*tokens.id_token, keys,
                                          {discovery.issuer, m_config.client_id, nonce, m_clock.wall_seconds()});
        if (!tokens.refresh_token) throw AccountError(ErrorKind::NoRefreshToken);
        UserInfo info = m_http->userinfo(discovery.userinfo_endpoint, tokens.access_token);
        // Name and e-mail come from userinfo, so they may be used only if it describes the subject
        // the ID token proved.
        if (info.sub != sub) throw AccountError(ErrorKind::SubjectMismatch);
        // Saved before the session is published: if the keyring refuses, the throw leaves
        // m_session, and any earlier sign-in, as it was.
        m_tokens->save(sub, *tokens.refresh_token);

        Session session{sub,
                        display_label(info.name, info.email),
                        info.email.value_or(""),
                        tokens.access_token,
                        discovery.token_endpoint,
                        discovery.revocation_endpoint,
                        expires_at(m_clock.steady(), tokens.expires_in),
                        0};
        AccountProfile profile{session.sub, session.name, session.email};
        std::optional<Session> replaced;
        {
            std::lock_guard lock(m_mutex);
            session.generation = ++m_generation;
            // The old session is moved out under the lock so that its token can be revoked after
            // the lock is released.
            replaced = std::exchange(m_session, std::move(session));
        }
        wait->answer(Outcome::SignedIn);
        // Another account's token would otherwise stay in the keyring, and
        // valid at the server, for ever.
        if (replaced && replaced->sub != profile.sub) {
            // With an equal sub the keyring entry already holds the token saved above, and
            // forgetting the old session would revoke and delete the new one.
            try {
                forget(*replaced);
            } catch (const AccountError& e) {
                log_warn(kLogTarget, std::string("could not delete the replaced account's refresh token: ") + e.what());
            }
        }
        return profile;
    } catch (const AccountError&) {
        wait->answer(params.error ? Outcome::Cancelled : Outcome::Failed);
        throw;
    }
}

void Account::forget(const Session& ended) {
    if (ended.revocation_endpoint) {
        std::optional<std::string> token;
        try {
            // A failed read only costs the revocation; the entry is still removed below.
            token = m_tokens->load(ended.sub);
        } catch (const AccountError& e) {
            log_warn(kLogTarget,
                     std::string("could not read the refresh token to revoke it at sign-out; deleting it locally "
                                 "anyway: ") +
                         e.what());
        }
        if (token) {
            try {
                m_http->revoke(*ended.revocation_endpoint, *token, m_config.client_id);
            } catch (const AccountError& e) {
                log_warn(kLogTarget,
                         std::string("could not revoke the refresh token at sign-out; deleting it locally anyway: ") +
                             e.what());
            }
        }
    }
    // Not caught here, so a refused deletion is the one AccountError that reaches the caller.
    m_tokens->remove(ended.sub);
}

void Account::sign_out() {
    std::optional<Session> ended;
    {
        // Signed out from here on, whatever the network and keyring do; the
        // lock is not held across them, so account_state never waits on them.
        std::lock_guard lock(m_mutex);
        ended = std::exchange(m_session, std::nullopt);
    }
    // A second sign-out finds no session and does nothing.
    if (ended) forget(*ended);
}

std::string Account::access_token() {
    // Copies, because the session may be replaced or ended while the refresh runs unlocked.
    std::string sub, endpoint;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_session) throw AccountError(ErrorKind::NotSignedIn);
        // A token with a 3600 s lifetime is handed out until 3540 s have passed; with exactly 60 s
        // left it is refreshed.
        if (m_session->expires_at - m_clock.steady() > std::chrono::seconds(60)) return m_session->access_token;
        sub = m_session->sub;
        endpoint = m_session->token_endpoint;
        generation = m_session->generation;
    }
    std::optional<std::string> stored = m_tokens->load(sub);
    if (!stored) throw AccountError(ErrorKind::NoRefreshToken);
    TokenResponse fresh;
    try {
        fresh = m_http->refresh(endpoint, *stored, m_config.client_id);
    } catch (const AccountError& e) {
        // Other failures keep the session, so a later call can try again.
        if (grant_gone(e)) {
            // The session cannot be renewed any more: end it, and drop its token.
            {
                std::lock_guard lock(m_mutex);
                if (m_session && m_session->generation == generation) m_session.reset();
            }
            try {
                m_tokens->remove(sub);
            } catch (const AccountError& gone) {
                log_warn(kLogTarget, std::string("could not delete a refused refresh token: ") + gone.what());
            }
        }
        throw;
    }
    {
        std::lock_guard lock(m_mutex);
        // If generation 1 started this refresh and the user has since signed in as generation 2,
        // the result must not overwrite the newer session's token.
        if (m_session && m_session->generation == generation) {
            m_session->access_token = fresh.access_token;
            m_session->expires_at = expires_at(m_clock.steady(), fresh.expires_in);
        }
    }
    if (fresh.refresh_token) m_tokens->save(sub, *fresh.refresh_token);
    return fresh.access_token;
}

}  // namespace br::account
