// The account's three costs a user can feel, each beside an anchor from the
// same run. A measurement, never a test:
//   scripts/bench account
//  - the redirect's arrival to the end of the sign-in (exchange, keys,
//    userinfo, keyring), against a sign-in server on loopback; the anchor is
//    the same three requests and the keyring write made one after another;
//  - one RS256 ID token checked, against a bare OpenSSL verify of its
//    signature with a key built once;
//  - the account's state read while a sign-out waits on the network, against
//    the same read with nothing pending.
#include "account/account.hpp"
#include "text.hpp"

#include "test_fakes.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <thread>

namespace br::account {
namespace {

using namespace testing;
using BenchClock = std::chrono::steady_clock;

// These values match the expectation in VerifyRs256IdToken: same issuer, audience and nonce, and
// exp 2000 lies ahead of its clock of 1000. Changing one side alone makes the check throw.
const Json kClaims = {{"iss", kIssuer}, {"sub", "user-1"}, {"aud", "client"}, {"exp", 2000}, {"nonce", "n"}};

void VerifyRs256IdToken(benchmark::State& st) {
    std::string token = signer().token(kClaims);
    Json keys{{"keys", Json::array({signer().jwk()})}};
    // The token and key set are built outside the loop, so signing is not timed, only the whole
    // check.
    for (auto _ : st) benchmark::DoNotOptimize(verify_id_token(token, keys, {kIssuer, "client", "n", 1000}));
}
BENCHMARK(VerifyRs256IdToken);

void BareRs256Verify(benchmark::State& st) {
    std::string token = signer().token(kClaims);
    // The signature covers the encoded text up to the last dot: for "h.p.s" the signed part is
    // "h.p" and "s" is decoded to the raw signature bytes.
    std::string signed_part = token.substr(0, token.rfind('.'));
    std::string signature = base64url_decode(token.substr(token.rfind('.') + 1));
    for (auto _ : st) {
        // A fresh context for each pass, since one context serves one verification; its setup is
        // therefore part of the anchor's time.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, signer().key());
        benchmark::DoNotOptimize(
            EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()));
    }
}
BENCHMARK(BareRs256Verify);

// A signed-in account on the in-memory server.
struct FakeAccount {
    // Not owned: it points into the server that the account holds, so it is valid only as long as
    // account is.
    FakeServer* server;
    std::unique_ptr<Account> account;

    FakeAccount() {
        auto s = std::make_unique<FakeServer>();
        auto r = std::make_unique<FakeRedirect>();
        // Taken before s is moved into the account below; the redirect needs the same pointer.
        server = s.get();
        r->server = server;
        // Echoes the state from the authorization address and names the expected issuer, so that
        // sign_in's redirect checks pass.
        r->reply = [](const std::map<std::string, std::string>& q) {
            return RedirectParams{"code-1", q.at("state"), std::nullopt, std::nullopt, kIssuer};
        };
        Clock clock;
        // Only the wall clock is fixed, for the ID token's expiry; token lifetimes still run on
        // the real steady clock.
        clock.wall_seconds = [] { return std::int64_t(1000); };
        account = std::make_unique<Account>(OidcConfig{kIssuer, "client"}, std::move(s),
                                            std::make_unique<FakeKeyring>(), std::move(r), clock);
        account->sign_in();
    }
};

// Holds a sign-out inside its revoke request and times state reads meanwhile. The session is
// cleared before the revocation starts, so these reads take the signed-out path and return JSON
// null.
void StateWhileSignOutWaits(benchmark::State& st) {
    FakeAccount f;
    std::mutex mutex;
    std::condition_variable changed;
    bool revoking = false, released = false;
    // Runs on the sign-out thread. It reports that revoke was reached, then blocks until released;
    // waiting gives up the mutex, so the benchmark thread can take it.
    f.server->during_revoke = [&] {
        std::unique_lock lock(mutex);
        revoking = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    std::thread out([&] { f.account->sign_out(); });
    {
        std::unique_lock lock(mutex);
        // Timing starts only once the revocation is really pending. The predicate also covers a
        // revoke reached before this wait began.
        changed.wait(lock, [&] { return revoking; });
    }
    for (auto _ : st) benchmark::DoNotOptimize(f.account->state_json());
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    // Joined before the locals go out of scope, because the hook refers to them and destroying a
    // joinable thread ends the program.
    out.join();
}
BENCHMARK(StateWhileSignOutWaits);

void StateWithNothingPending(benchmark::State& st) {
    FakeAccount f;
    // Here the session stays in place, so each read copies the profile and builds its JSON object.
    for (auto _ : st) benchmark::DoNotOptimize(f.account->state_json());
}
BENCHMARK(StateWithNothingPending);

// A sign-in server on 127.0.0.1: discovery, keys, token and userinfo, the ID
// token signed for the nonce of the last authorization address.
struct LoopbackServer {
    httplib::Server http;
    std::thread thread;
    std::string base;
    // Written by the browser opener and read by the token handler on a server thread, hence the
    // mutex.
    std::string nonce = "n";
    std::mutex mutex;

    LoopbackServer() {
        // The port must be known before base is set, as the handlers put base into the addresses
        // and issuer they return.
        int port = http.bind_to_any_port("127.0.0.1");
        base = "http://127.0.0.1:" + std::to_string(port);
        const std::string json = "application/json";
        http.Get("/.well-known/openid-configuration", [this, json](const httplib::Request&, httplib::Response& res) {
            // No revocation endpoint is offered, so signing out from this server only deletes the
            // keyring entry.
            res.set_content(Json{{"issuer", base},
                                 {"authorization_endpoint", base + "/auth"},
                                 {"token_endpoint", base + "/token"},
                                 {"userinfo_endpoint", base + "/me"},
                                 {"jwks_uri", base + "/keys"}}
                                .dump(),
                            json);
        });
        http.Get("/keys", [json](const httplib::Request&, httplib::Response& res) {
            res.set_content(Json{{"keys", Json::array({signer().jwk()})}}.dump(), json);
        });
        http.Post("/token", [this, json](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            // exp is compared with the real wall clock, because RedirectToSignedIn uses the
            // default Clock. The sub has to equal the one /me returns, or sign_in throws
            // SubjectMismatch.
            std::string id = signer().token(
                {{"iss", base}, {"sub", "bench-user"}, {"aud", "client"}, {"exp", 4102444800}, {"nonce", nonce}});
            res.set_content(Json{{"access_token", "access"},
                                 {"token_type", "Bearer"},
                                 {"expires_in", 3600},
                                 {"refresh_token", "refresh"},
                                 {"id_token", id}}
                                .dump(),
                            json);
        });
        http.Get("/me", [json](const httplib::Request&, httplib::Response& res) {
            res.set_content(Json{{"sub", "bench-user"}, {"name", "Bench"}}.dump(), json);
        });
        // Bound and listening already: requests wait in the backlog until the thread serves them.
        thread = std::thread([this] { http.listen_after_bind(); });
    }
    ~LoopbackServer() {
        // stop makes listen_after_bind return; joining first would wait for ever.
        http.stop();
        thread.join();
    }
};

// Plays the browser: sends the redirect for the authorization address and
// reads the page it is answered with.
void send_redirect(const std::string& authorization_url, BenchClock::time_point& sent) {
    auto query = parse_form_query(authorization_url.substr(authorization_url.find('?') + 1));
    std::string redirect = query["redirect_uri"];
    // stoi stops at the first non-digit, so "8123/callback" gives 8123.
    int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The state can go in unescaped because it is base64url text.
    std::string request = "GET /callback?code=c&state=" + query["state"] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Stamped before connecting, so the connection itself counts towards the measured time.
    sent = BenchClock::now();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        // Reads until the listener closes the connection; the page is discarded.
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    }
    ::close(fd);
}

void RedirectToSignedIn(benchmark::State& st) {
    // Keeps libcurl from sending the loopback requests through a proxy set in the environment.
    setenv("NO_PROXY", "127.0.0.1", 1);
    LoopbackServer server;
    BenchClock::time_point sent;
    std::thread browser;
    BrowserOpener opener = [&](const std::string& url) {
        {
            std::lock_guard lock(server.mutex);
            // Stored before the browser thread starts, so the token request that follows the
            // redirect finds the nonce of this attempt.
            server.nonce = parse_form_query(url.substr(url.find('?') + 1))["nonce"];
        }
        // A thread of its own lets the opener return, so that sign_in can go on to wait for the
        // redirect.
        browser = std::thread([url, &sent] { send_redirect(url, sent); });
    };
    Account account(OidcConfig{server.base, "client"}, std::make_unique<BlockingOidcHttp>(),
                    std::make_unique<CredentialTokenStore>(),
                    std::make_unique<LoopbackRedirect>(opener, std::chrono::seconds(60)));
    for (auto _ : st) {
        account.sign_in();
        auto done = BenchClock::now();
        // Joined in each pass: it makes sent readable without a race, and assigning to a thread
        // that is still joinable would end the program.
        browser.join();
        // Counts from the redirect to the return of sign_in, leaving out discovery, the listener's
        // binding and the opening of the browser.
        st.SetIterationTime(std::chrono::duration<double>(done - sent).count());
    }
    // Deletes the keyring entry the sign-ins left behind.
    account.sign_out();
}
BENCHMARK(RedirectToSignedIn)->UseManualTime()->Unit(benchmark::kMillisecond);

void SameRequestsOneAfterAnother(benchmark::State& st) {
    setenv("NO_PROXY", "127.0.0.1", 1);
    LoopbackServer server;
    BlockingOidcHttp http;
    CredentialTokenStore tokens;
    for (auto _ : st) {
        // The loopback server ignores the request, so the code, redirect address and verifier can
        // be fixed texts.
        TokenResponse t = http.exchange_code(server.base + "/token", "c", "http://127.0.0.1/callback", "client", "v");
        benchmark::DoNotOptimize(http.keys(server.base + "/keys"));
        benchmark::DoNotOptimize(http.userinfo(server.base + "/me", t.access_token));
        // The loopback token reply includes a refresh token, so the optional holds a value.
        tokens.save("bench-user", *t.refresh_token);
    }
    tokens.remove("bench-user");
}
// Wall time, because these calls mostly block and the thread's CPU time would miss the waiting; it
// also matches the manual time of RedirectToSignedIn.
BENCHMARK(SameRequestsOneAfterAnother)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace br::account

// Defines main, so it stands outside the namespaces.
BENCHMARK_MAIN();
