/*
 * Drives Account through sign-in, sign-out, token refresh and their failures, with fakes standing
 * in for the server, the keyring and the browser redirect. A test sets switches on the fakes,
 * calls the account, then reads back what was stored, which requests were logged and what the
 * browser was told. Steady time is a variable that the tests move by hand, so expiry can be
 * checked to the second. The last two tests need no fixture: they check the display label and how
 * a server's error body is cut.
 */
#include "account/account.hpp"

#include "test_fakes.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <vector>

namespace br::account {
namespace {

using namespace testing;

// The account owns the three fakes. The fixture keeps bare pointers to them, valid only while
// `account` lives, and has to take them before the constructor moves the owners away.
class AccountFlow : public ::testing::Test {
public:
    AccountFlow() {
        auto s = std::make_unique<FakeServer>();
        auto k = std::make_unique<FakeKeyring>();
        auto r = std::make_unique<FakeRedirect>();
        server = s.get();
        keyring = k.get();
        redirect = r.get();
        redirect->server = server;
        // Echoes the `state` found in the query, so the sign-in gets past the state check; tests
        // that want a bad redirect replace this function.
        redirect->reply = [](const std::map<std::string, std::string>& q) {
            return RedirectParams{"code-1", q.at("state"), std::nullopt, std::nullopt, kIssuer};
        };
        Clock clock;
        // Reads `now` through the fixture on every call, so a test that advances the member moves
        // the account's clock at once.
        clock.steady = [this] { return now; };
        clock.wall_seconds = [] { return std::int64_t(1000); };
        account = std::make_unique<Account>(OidcConfig{"https://id.example/", "client"}, std::move(s), std::move(k),
                                            std::move(r), clock);
    }

    // Gives the error's message, or a text that no row expects, so that a sign-in which wrongly
    // succeeds shows as a plain mismatch.
    std::string sign_in_failure() {
        auto signed_in = account->try_sign_in();
        return signed_in ? "(signed in)" : signed_in.error().message;
    }

    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    FakeServer* server;
    FakeKeyring* keyring;
    FakeRedirect* redirect;
    std::unique_ptr<Account> account;
};

TEST_F(AccountFlow, SignInKeepsTheSessionAndTheRefreshToken) {
    AccountProfile p = account->sign_in();
    EXPECT_EQ(R"({"sub":"user-1","name":"Ada","email":"ada@example.org"})", p.to_json().dump());
    EXPECT_EQ(p.to_json(), account->state_json());
    EXPECT_EQ((std::map<std::string, std::string>{{"user-1", "refresh-1"}}), keyring->items);
    // The order is part of the check: the code is exchanged first, the keys are fetched to verify
    // the ID token, and the new access token is used for the profile last.
    EXPECT_EQ((std::vector<std::string>{"discover https://id.example/", "exchange code-1 client", "keys",
                                        "userinfo access-1"}),
              server->calls);
    EXPECT_EQ(std::vector<Outcome>{Outcome::SignedIn}, redirect->answers);
    EXPECT_EQ(0, redirect->open);
}

TEST_F(AccountFlow, AFailedSignInStoresNothingAndTellsTheBrowser) {
    using Q = std::map<std::string, std::string>;
    // Each row breaks one thing in a sign-in that would otherwise work. `page` is the outcome the
    // browser is told: Failed, except in the two rows where the redirect carries `access_denied`.
    struct Case {
        const char* name;
        std::function<void(AccountFlow&)> arrange;
        std::string message;
        Outcome page = Outcome::Failed;
    } cases[] = {
        {"denied with a description",
         [](AccountFlow& f) {
             // A code and the right state come along with the error, which shows that an error in
             // the redirect wins over a usable code.
             f.redirect->reply = [](const Q& q) {
                 return RedirectParams{"code-1", q.at("state"), "access_denied", "The user said no", std::nullopt};
             };
         },
         "the browser did not complete sign-in (The user said no)", Outcome::Cancelled},
        {"denied without one",
         [](AccountFlow& f) {
             // No state comes back here, yet the denial is what gets reported and not a state
             // mismatch. Without a description the message falls back to the bare error code.
             f.redirect->reply = [](const Q&) {
                 return RedirectParams{std::nullopt, std::nullopt, "access_denied", std::nullopt, std::nullopt};
             };
         },
         "the browser did not complete sign-in (access_denied)", Outcome::Cancelled},
        {"another state",
         [](AccountFlow& f) {
             f.redirect->reply = [](const Q&) {
                 return RedirectParams{"code-1", "forged", std::nullopt, std::nullopt, std::nullopt};
             };
         },
         "the sign-in redirect's state did not match the one this app sent — refusing to continue"},
        {"no state",
         [](AccountFlow& f) {
             f.redirect->reply = [](const Q&) {
                 return RedirectParams{"code-1", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
             };
         },
         "the sign-in redirect's state did not match the one this app sent — refusing to continue"},
        {"another issuer in the redirect",
         [](AccountFlow& f) {
             // The state is the right one, so the issuer alone stops this sign-in.
             f.redirect->reply = [](const Q& q) {
                 return RedirectParams{"code-1", q.at("state"), std::nullopt, std::nullopt, "https://evil.example"};
             };
         },
         "the browser did not complete sign-in (the redirect came from another server, 'https://evil.example')"},
        {"no code",
         [](AccountFlow& f) {
             f.redirect->reply = [](const Q& q) {
                 return RedirectParams{std::nullopt, q.at("state"), std::nullopt, std::nullopt, std::nullopt};
             };
         },
         "the sign-in redirect did not include an authorization code"},
        {"no ID token", [](AccountFlow& f) { f.server->give_id_token = false; },
         "the sign-in server's token response did not include an ID token"},
        {"an ID token for another nonce",
         [](AccountFlow& f) {
             // Changes the claims before the token is issued, so the failure reported is the nonce
             // and not the signature.
             f.server->claims = [](Json c) {
                 c["nonce"] = "replayed";
                 return c;
             };
         },
         "the ID token did not verify (its nonce is not the one this app sent)"},
        {"no refresh token", [](AccountFlow& f) { f.server->give_refresh = false; },
         "the sign-in server did not issue a refresh token"},
        {"another subject at userinfo", [](AccountFlow& f) { f.server->userinfo_sub = "user-2"; },
         "the profile the sign-in server returned is for a different account than the ID token — refusing to "
         "continue"},
        {"a locked keyring", [](AccountFlow& f) { f.keyring->refuse_save = true; },
         "the OS credential store rejected the request (locked)"},
    };
    // The rows share one fixture, so each switch a row can touch is put back first; a new switch
    // needs its reset here too. The keyring's items are not cleared, so the emptiness check below
    // also covers the rows before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountFlow& f = *this;
        f.redirect->answers.clear();
        f.server->calls.clear();
        f.server->give_id_token = f.server->give_refresh = true;
        f.server->userinfo_sub = "user-1";
        f.server->claims = [](Json j) { return j; };
        f.keyring->refuse_save = false;
        // This reply names no issuer, unlike the fixture's, so a redirect without one has to get
        // as far as the later checks.
        f.redirect->reply = [](const Q& q) {
            return RedirectParams{"code-1", q.at("state"), std::nullopt, std::nullopt, std::nullopt};
        };
        c.arrange(f);
        EXPECT_EQ(c.message, sign_in_failure());
        EXPECT_EQ(Json(), account->state_json());
        EXPECT_TRUE(keyring->items.empty());
        EXPECT_EQ(std::vector<Outcome>{c.page}, redirect->answers);
        EXPECT_EQ(0, redirect->open);
    }
}

TEST_F(AccountFlow, ASignInAsSomeoneElseForgetsTheEarlierToken) {
    account->sign_in();
    // Both subjects change together, since a profile whose subject differs from the ID token's
    // would fail the sign-in.
    server->sub = server->userinfo_sub = "user-2";
    server->calls.clear();
    account->sign_in();
    EXPECT_EQ("user-2", account->state()->sub);
    EXPECT_EQ((std::map<std::string, std::string>{{"user-2", "refresh-1"}}), keyring->items);
    // The earlier account's token is revoked after the new sign-in's own requests, hence the last
    // call.
    EXPECT_EQ("revoke refresh-1", server->calls.back());
    // The same subject again keeps its (replaced) token.
    keyring->calls.clear();
    // A single save and no remove: dropping the entry for the same subject would delete the token
    // just stored.
    account->sign_in();
    EXPECT_EQ((std::vector<std::string>{"save user-2"}), keyring->calls);
}

TEST_F(AccountFlow, SignOut) {
    account->sign_out();
    EXPECT_TRUE(server->calls.empty());
    EXPECT_TRUE(keyring->calls.empty()) << "signed out already: nothing to touch";

    account->sign_in();
    // The server answers the revocation with an error, which must neither reach the caller of
    // sign_out nor stop the local deletion.
    server->revoke_fails = AccountError::server_status(400, "{\"error\":\"unsupported_token_type\"}");
    account->sign_out();
    EXPECT_EQ("revoke refresh-1", server->calls.back());
    EXPECT_TRUE(keyring->items.empty()) << "a refused revocation still deletes the token";
    EXPECT_FALSE(account->state());

    // With no revocation endpoint the refresh token is not needed for anything, so sign-out goes
    // straight to removing it.
    server->revocation.reset();
    account->sign_in();
    keyring->calls.clear();
    account->sign_out();
    EXPECT_EQ((std::vector<std::string>{"remove user-1"}), keyring->calls) << "nothing to revoke at: no read";

    account->sign_in();
    // Unlike a refused revocation, a refused removal is reported, because the token may still be
    // in the keyring. The session ends all the same.
    keyring->refuse_remove = true;
    auto out = account->try_sign_out();
    ASSERT_FALSE(out.ok()) << "the keyring's refusal was lost";
    EXPECT_EQ(ErrorCode::Failed, out.error().code);
    EXPECT_EQ(AccountError(ErrorKind::CredentialStore, "locked").what(), out.error().message);
    EXPECT_FALSE(account->state()) << "signed out even so";
}

TEST_F(AccountFlow, TheStateIsReadWhileASignOutWaitsOnTheNetwork) {
    account->sign_in();
    // `revoking` tells the test that the sign-out has reached the network, and `release` lets it
    // go on. Together they hold the sign-out in the middle of its request without any sleeping.
    std::promise<void> revoking, release;
    auto released = release.get_future().share();
    server->during_revoke = [&] {
        revoking.set_value();
        released.wait();
    };
    auto out = std::async(std::launch::async, [&] { account->sign_out(); });
    revoking.get_future().wait();
    // If the account kept a lock that readers need during the request, this call would block and
    // the test would hang. The state is already null before the server has answered.
    EXPECT_EQ(Json(), account->state_json());
    release.set_value();
    out.get();
}

// Walks over the boundary: 61 seconds left returns the held token, 60 seconds left refreshes it.
TEST_F(AccountFlow, AccessTokenRefreshesAtSixtySecondsLeft) {
    auto none = account->try_access_token();
    EXPECT_EQ("not signed in", none ? "(a token)" : none.error().message);
    server->expires_in = 61;
    account->sign_in();
    keyring->calls.clear();
    EXPECT_EQ("access-1", account->access_token());
    EXPECT_TRUE(keyring->calls.empty());
    // Leaves exactly 60 of the 61 seconds, the first moment at which the old token is no longer
    // handed out.
    now += std::chrono::seconds(1);
    EXPECT_EQ("access-2", account->access_token());
    EXPECT_EQ("refresh refresh-1", server->calls.back());
    EXPECT_EQ("refresh-1", keyring->items["user-1"]) << "no new refresh token: the stored one stays";
    EXPECT_EQ("access-2", account->access_token()) << "refreshed for an hour";

    now += std::chrono::hours(2);
    // A refresh may bring a new refresh token, and that one must replace the stored one.
    server->refreshed_token = "refresh-2";
    EXPECT_EQ("access-2", account->access_token());
    EXPECT_EQ("refresh-2", keyring->items["user-1"]);
}

TEST_F(AccountFlow, ARefusedGrantEndsTheSession) {
    account->sign_in();
    // Moves past the access token's lifetime so that the next call has to refresh.
    now += std::chrono::hours(2);
    server->refresh_fails = AccountError::server_status(503, "busy");
    auto busy = account->try_access_token();
    EXPECT_EQ("the sign-in server returned 503: busy", busy ? "(a token)" : busy.error().message);
    EXPECT_TRUE(account->state()) << "a passing failure keeps the session";
    EXPECT_FALSE(keyring->items.empty());

    // A 400 with `invalid_grant` is final, unlike the 503 above: the session ends and the stored
    // token goes with it.
    server->refresh_fails = AccountError::server_status(400, R"({"error":"invalid_grant"})");
    auto refused = account->try_access_token();
    EXPECT_EQ(R"(the sign-in server returned 400: {"error":"invalid_grant"})",
              refused ? "refused grant accepted" : refused.error().message);
    EXPECT_FALSE(account->state());
    EXPECT_TRUE(keyring->items.empty());
}

// The rows show that trimming covers Unicode spaces such as U+00A0 and U+3000, and that a name
// made only of spaces counts as missing, so the email is used.
TEST(DisplayLabel, FallsBackFromNameToEmailToTheFixedLabel) {
    struct Case {
        std::optional<std::string> name, email;
        const char* label;
    } cases[] = {
        {" Ada\u00A0", "a@x", "Ada"},
        {" \t\u3000", " a@x ", "a@x"},
        {std::nullopt, std::nullopt, "Brindlemar account"},
        {"", " ", "Brindlemar account"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.label, display_label(c.name, c.email));
}

TEST(AccountError, AServerStatusBodyIsCutTo500Characters) {
    EXPECT_STREQ("the sign-in server returned 401: ", AccountError::server_status(401, "").what());
    std::string body;
    // Each character takes two bytes, so 600 characters are 1200 bytes and the cut to 500
    // characters leaves 1000. A cut by bytes would give 500 here.
    for (int i = 0; i < 600; ++i) body += "\u00e9";
    auto e = AccountError::server_status(500, body);
    EXPECT_EQ(1000u, e.body().size());
}

}  // namespace
}  // namespace br::account
