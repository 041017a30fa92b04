/*
 * Plays the outside of a sign-in in memory, so that an account can run without network, keyring or
 * browser. FakeRedirect takes the nonce out of the authorization address and leaves it in
 * FakeServer, whose exchange_code() then signs it into the ID token. This is why the redirect
 * needs its `server` set before wait() runs. The server and the keyring note each call before they
 * throw a chosen fault, so failed calls are in the lists too.
 */
#pragma once
// The sign-in server, keyring and browser as the account sees them, played
// in memory: every call recorded, each fault a switch.
#include "account/account.hpp"

#include "test_signer.hpp"

#include <functional>
#include <map>
#include <vector>

namespace br::account::testing {

inline const std::string kIssuer = "https://id.example";

// One key for the whole program, made on first use, so the key set from keys() fits the tokens
// signed in exchange_code().
inline Signer& signer() {
    static Signer s("RS256", "k1");
    return s;
}

// The server, as the account sees it through OidcHttp; every call recorded.
struct FakeServer : OidcHttp {
    std::vector<std::string> calls;
    // Set to nullopt, it makes discovery report no revocation endpoint.
    std::optional<std::string> revocation = kIssuer + "/revoke";
    // Gets the finished claims just before they are signed, so a test can change or remove one and
    // still have a valid signature.
    std::function<Json(Json)> claims = [](Json c) { return c; };
    std::string sub = "user-1";
    // Apart from `sub`, so that the user info can name a different user than the ID token.
    std::string userinfo_sub = "user-1";
    std::optional<std::string> name = " Ada ";
    std::optional<std::string> email = "ada@example.org";
    bool give_refresh = true;
    bool give_id_token = true;
    // In seconds, for the token of exchange_code() only; refresh() gives 3600 whatever this says.
    std::uint64_t expires_in = 3600;
    std::optional<AccountError> refresh_fails, revoke_fails;
    // The new refresh token that refresh() hands out; nullopt means the reply carries none.
    std::optional<std::string> refreshed_token;
    std::string nonce;  // the one of the last authorization address
    // Runs inside revoke(), after the call is noted and before a fault is thrown, so a test can
    // act while the revocation is under way.
    std::function<void()> during_revoke = [] {};

    OidcDiscovery discover(const std::string& authority) override {
        calls.push_back("discover " + authority);
        return {kIssuer, kIssuer + "/auth", kIssuer + "/token", kIssuer + "/me", kIssuer + "/keys", revocation};
    }
    Json keys(const std::string&) override {
        calls.emplace_back("keys");
        return Json{{"keys", Json::array({signer().jwk()})}};
    }
    TokenResponse exchange_code(const std::string&, const std::string& code, const std::string&,
                                const std::string& client_id, const std::string&) override {
        calls.push_back("exchange " + code + " " + client_id);
        TokenResponse t{"access-1", std::nullopt, std::nullopt, expires_in};
        if (give_refresh) t.refresh_token = "refresh-1";
        // `exp` is 2000 seconds after the epoch, long past by a real clock; for a token that has
        // not expired, a test sets its own time or changes the claim.
        if (give_id_token)
            t.id_token = signer().token(
                claims(Json{{"iss", kIssuer}, {"sub", sub}, {"aud", "client"}, {"exp", 2000}, {"nonce", nonce}}));
        return t;
    }
    TokenResponse refresh(const std::string&, const std::string& token, const std::string&) override {
        calls.push_back("refresh " + token);
        if (refresh_fails) throw AccountError(*refresh_fails);
        return TokenResponse{"access-2", refreshed_token, std::nullopt, 3600};
    }
    void revoke(const std::string&, const std::string& token, const std::string&) override {
        calls.push_back("revoke " + token);
        during_revoke();
        if (revoke_fails) throw AccountError(*revoke_fails);
    }
    UserInfo userinfo(const std::string&, const std::string& access) override {
        calls.push_back("userinfo " + access);
        return {userinfo_sub, name, email};
    }
};

// A refused save or remove throws before `items` is touched, so the stored tokens stay as they
// were.
struct FakeKeyring : TokenStore {
    std::map<std::string, std::string> items;
    std::vector<std::string> calls;
    bool refuse_save = false, refuse_load = false, refuse_remove = false;

    void save(const std::string& s, const std::string& t) override {
        calls.push_back("save " + s);
        if (refuse_save) throw AccountError(ErrorKind::CredentialStore, "locked");
        items[s] = t;
    }
    std::optional<std::string> load(const std::string& s) override {
        calls.push_back("load " + s);
        if (refuse_load) throw AccountError(ErrorKind::CredentialStore, "locked");
        auto it = items.find(s);
        return it == items.end() ? std::nullopt : std::optional(it->second);
    }
    void remove(const std::string& s) override {
        calls.push_back("remove " + s);
        if (refuse_remove) throw AccountError(ErrorKind::CredentialStore, "locked");
        items.erase(s);
    }
};

// The browser comes back with what `reply` makes of the authorization address.
struct FakeRedirect : Redirect {
    // Not owned; it has to be set by the test and outlive each wait().
    FakeServer* server;
    std::function<RedirectParams(const std::map<std::string, std::string>&)> reply;
    // One entry for each answer(), and a Failed for each wait destroyed without one.
    std::vector<Outcome> answers;
    // The number of waits alive now; 0 again once they are all destroyed.
    int open = 0;

    struct Wait : RedirectWait {
        FakeRedirect& r;
        bool answered = false;
        explicit Wait(FakeRedirect& owner) : r(owner) { ++r.open; }
        ~Wait() override {
            // Noted even when wait() was never called, whereas LoopbackWait sends its failed page
            // only if a redirect had come.
            if (!answered) r.answers.push_back(Outcome::Failed);
            --r.open;
        }
        std::string redirect_uri() const override { return "http://127.0.0.1:4242/callback"; }
        RedirectParams wait(const std::string& url) override {
            auto query = parse_form_query(url.substr(url.find('?') + 1));
            // An address without a nonce gives an empty one here, and `reply` then sees that empty
            // entry as well.
            r.server->nonce = query["nonce"];
            return r.reply(query);
        }
        void answer(Outcome o) override {
            answered = true;
            r.answers.push_back(o);
        }
    };
    std::unique_ptr<RedirectWait> bind() override { return std::make_unique<Wait>(*this); }
};

}  // namespace br::account::testing
