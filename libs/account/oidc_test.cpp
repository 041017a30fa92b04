/*
 * Exercises the sign-in code from the pure helpers up to whole exchanges. The first tests feed
 * strings to the URL, discovery and token parsers and compare results or error texts. The
 * Exchanges fixture runs a real HTTP server on a loopback port, whose handlers record what the
 * client sent for the test to check afterwards. The IdToken fixture signs claims with keys shared
 * by its whole suite and verifies them against a key set and a fixed clock. Failing cases mostly
 * sit in tables of input and expected message, run through one helper that turns a thrown
 * AccountError into its text.
 */
#include "account/oidc.hpp"

#include "text.hpp"
#include "test_signer.hpp"

#include "test_common.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <set>
#include <thread>

namespace br::account {
namespace {

using testing::Signer;

// Turns the outcome of a call into a string that can be compared. A call that does not throw
// yields "(no error)", so a missing failure shows up as a mismatch. Exceptions of other types pass
// through and fail the test.
std::string failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const AccountError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Pkce, ChallengeIsTheS256OfTheVerifierAndTokensAreFresh) {
    // The worked example of the PKCE standard.
    EXPECT_EQ("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
              pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"));
    std::set<std::string> seen;
    // A token is 32 bytes in base64url without padding: 256 bits at 6 bits a character need 43
    // characters. The set drops duplicates, so its size of 20 shows that no token came twice.
    for (int i = 0; i < 20; ++i) {
        std::string t = random_url_token();
        EXPECT_EQ(43u, t.size());
        EXPECT_EQ(32u, base64url_decode(t).size());
        seen.insert(t);
    }
    EXPECT_EQ(20u, seen.size());
}

TEST(AuthorizationUrl, KeepsTheEndpointsQueryAndAppendsThePairsInOrder) {
    // The endpoint already has a query, so the first added pair is joined with '&' and not '?'.
    // Values are form-encoded: the space in "app 1" becomes '+', and the '&' in the state becomes
    // %26 so that it cannot start a new pair.
    EXPECT_EQ(
        "https://id.example/auth?lang=en&response_type=code&client_id=app+1"
        "&redirect_uri=http%3a%2f%2f127.0.0.1%3a51234%2fcallback&scope=openid+profile+email+offline_access"
        "&state=s%26t&code_challenge=ch&code_challenge_method=S256&nonce=n",
        authorization_url("https://id.example/auth?lang=en", "app 1", "http://127.0.0.1:51234/callback", "ch", "s&t",
                          "n"));
    // The last two are well-formed URLs, so parsing alone is not enough: the scheme has to be
    // checked too. The message quotes the refused address unchanged.
    for (const char* bad : {"not a url", "/auth", "javascript:alert(1)", "file:///etc/passwd", "ftp://id/auth"})
        EXPECT_EQ(std::string("the sign-in server's authorization endpoint is not a valid URL: '") + bad + "'",
                  failure([&] { authorization_url(bad, "c", "r", "ch", "s", "n"); }));
}

TEST(Discovery, AddressAndDocument) {
    // Both trailing slashes go before the well-known path is added, which leaves exactly one
    // between them.
    EXPECT_EQ("https://id.example/tenant/.well-known/openid-configuration",
              discovery_url("https://id.example/tenant//"));
    EXPECT_EQ("https://id.example/.well-known/openid-configuration", discovery_url("https://id.example"));
    // The issuer ends in a slash and the authority below does not, yet they count as equal. A null
    // revocation endpoint reads as absent, and unknown members are ignored.
    const std::string good = R"({"issuer":"https://id.example/","authorization_endpoint":"https://id.example/a",
        "token_endpoint":"https://id.example/t","userinfo_endpoint":"https://id.example/u",
        "jwks_uri":"https://id.example/k","revocation_endpoint":null,"other":[1,{"x":2}]})";
    OidcDiscovery d = parse_discovery(good, "https://id.example");
    EXPECT_EQ("https://id.example/t", d.token_endpoint);
    EXPECT_FALSE(d.revocation_endpoint);
    const std::string prefix = "the sign-in server's response was not the JSON this app expected (";
    // The first document is complete and fails on its issuer alone; the other two have the right
    // issuer and each lack one required member.
    struct Case {
        std::string text;
        std::string why;
    } cases[] = {
        {R"({"issuer":"https://other.example","authorization_endpoint":"a","token_endpoint":"t",
            "userinfo_endpoint":"u","jwks_uri":"k"})",
         "the issuer 'https://other.example' is not the authority 'https://id.example'"},
        {R"({"issuer":"https://id.example","authorization_endpoint":"a","token_endpoint":"t","jwks_uri":"k"})",
         "missing member `userinfo_endpoint`"},
        {R"({"issuer":"https://id.example","authorization_endpoint":"a","token_endpoint":"t",
            "userinfo_endpoint":"u"})",
         "missing member `jwks_uri`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prefix + c.why + ")", failure([&] { parse_discovery(c.text, "https://id.example"); }));
}

// The exchanges through the account's HTTP client, against a server on
// 127.0.0.1 (plain http is let through to this machine only).
class Exchanges : public ::testing::Test {
protected:
    // The order matters: the routes are registered first, then the port is bound so that url() can
    // name it, and only then does the thread start to serve. NO_PROXY keeps a proxy set in the
    // environment from taking the loopback requests.
    void SetUp() override {
        ::setenv("NO_PROXY", "127.0.0.1", 1);
        server.Get("/id/.well-known/openid-configuration", [this](const httplib::Request& req, httplib::Response& res) {
            accepted = req.get_header_value("Accept-Encoding");
            // Long enough that the server compresses it for a client that asks.
            Json doc = {{"issuer", url("/id")},        {"authorization_endpoint", url("/a")},
                        {"token_endpoint", url("/t")}, {"userinfo_endpoint", url("/u")},
                        {"jwks_uri", url("/k")},       {"padding", std::string(4000, 'p')}};
            res.set_content(doc.dump(), "application/json");
        });
        // One byte over the cap is the smallest body that must be refused.
        server.Get("/big/.well-known/openid-configuration", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(kMaxResponseBytes + 1, ' '), "application/json");
        });
        // The target is the working discovery document, so a failure here can come only from the
        // redirect to plain http.
        server.Get("/to-http/.well-known/openid-configuration",
                   [this](const httplib::Request&, httplib::Response& res) {
                       res.set_redirect(url("/id/.well-known/openid-configuration"), 302);
                   });
        // Records the content type and body, then answers with a redirect whose empty body
        // explains why the expected message ends in "302: ".
        server.Post("/t", [this](const httplib::Request& req, httplib::Response& res) {
            form = req.get_header_value("Content-Type") + " " + req.body;
            res.set_redirect(url("/elsewhere"), 302);
        });
        server.Get("/u", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") != "Bearer tok") {
                res.status = 401;
                return res.set_content("nope", "text/plain");
            }
            res.set_content(R"({"sub":"s-1","email":"a@b"})", "application/json");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // The requests and the stop() in TearDown both need a server that is already running.
        ASSERT_TRUE(br::test::wait_until([&] { return server.is_running(); }));
    }
    // stop() makes listen_after_bind return, and only then can join finish. A thread still
    // joinable when the fixture is destroyed would end the program.
    void TearDown() override {
        server.stop();
        thread.join();
        ::unsetenv("NO_PROXY");
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    httplib::Server server;
    std::thread thread;
    // Known only after binding. The handlers may still use url(), because they run later, when a
    // request arrives.
    int port = 0;
    // Written by the handlers on the server's side and read by the test only after the matching
    // call has returned.
    std::string form;
    std::string accepted;
};

TEST_F(Exchanges, EachFailureHasItsKindAndTheRepliesAreRead) {
    BlockingOidcHttp http;
    // The trailing slash is asked for on purpose: the served issuer has none, and discovery must
    // still accept it.
    EXPECT_EQ(url("/t"), http.discover(url("/id/")).token_endpoint);
    // The handler saw gzip on offer, and the token endpoint was read correctly above, so a
    // compressed reply is unpacked before parsing.
    EXPECT_NE(std::string::npos, accepted.find("gzip")) << "the replies may come compressed: " << accepted;
    EXPECT_EQ("s-1", http.userinfo(url("/u"), "tok").sub);
    // The cases run in order, and the last one is the only one that posts to /t. The check of the
    // form after the loop depends on it having run.
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string message;
    } cases[] = {
        {"a reply over the cap", [&] { http.discover(url("/big")); },
         "the sign-in server's response was not the JSON this app expected (the reply is larger than 1 MiB)"},
        {"a redirect to plain http", [&] { http.discover(url("/to-http")); },
         "could not reach the sign-in server (Unsupported protocol)"},
        {"nothing listening", [&] { http.discover("http://127.0.0.1:1"); },
         "could not reach the sign-in server (Couldn't connect to server)"},
        {"plain http elsewhere", [&] { http.discover("http://id.example"); },
         "could not reach the sign-in server (only https addresses are used, and plain http only on this machine: "
         "'http://id.example/.well-known/openid-configuration')"},
        {"a refused token", [&] { http.userinfo(url("/u"), "other"); }, "the sign-in server returned 401: nope"},
        {"the token endpoint's redirect is not followed",
         [&] { http.exchange_code(url("/t"), "c 1", "http://127.0.0.1:9/callback", "app", "v"); },
         "the sign-in server returned 302: "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.message, failure(c.run)) << c.name;
    // Left behind by the exchange_code case, where the code "c 1" was sent as "c+1". The handler
    // put the content type in front of the body.
    EXPECT_EQ(
        "application/x-www-form-urlencoded grant_type=authorization_code&code=c+1"
        "&redirect_uri=http%3a%2f%2f127.0.0.1%3a9%2fcallback&client_id=app&code_verifier=v",
        form);
}

TEST(TokenResponse, ReadsStrictly) {
    // The token type is accepted without being needed, and the two missing tokens stay empty
    // instead of causing an error.
    TokenResponse t = parse_token_response(R"({"access_token":"a","expires_in":3600,"token_type":"Bearer"})");
    EXPECT_EQ("a", t.access_token);
    EXPECT_EQ(3600u, t.expires_in);
    EXPECT_FALSE(t.refresh_token);
    EXPECT_FALSE(t.id_token);
    // 1e40 is far above the largest 64-bit value, about 1.8e19, so the lifetime is clamped instead
    // of being refused or wrapping round.
    EXPECT_EQ(UINT64_MAX, parse_token_response(R"({"access_token":"a","expires_in":1e40})").expires_in);
    // 200 nested arrays exceed the limit of 128 levels although the brackets balance, so the depth
    // alone is at fault.
    auto deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        std::string text;
        std::string why;  // a part of the reason
    } cases[] = {
        {"not json", "parse error"},
        {R"({"access_token":"a","access_token":"b","expires_in":1})", "duplicate member `access_token`"},
        {R"({"access_token":"a","expires_in":1} x)", "parse error"},
        {R"({"access_token":7,"expires_in":1})", "`access_token` is not a string"},
        {R"({"expires_in":1})", "missing member `access_token`"},
        {R"({"access_token":"a"})", "missing member `expires_in`"},
        {R"({"access_token":"a","expires_in":"60"})", "`expires_in` is not a non-negative integer"},
        {R"({"access_token":"a","expires_in":-1})", "`expires_in` is not a non-negative integer"},
        {R"({"access_token":"a","expires_in":1.5})", "`expires_in` is not a non-negative integer"},
        {"[1]", "expected an object"},
        {R"({"access_token":"a","expires_in":1,"x":)" + deep + "}", "nests deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        std::string got = failure([&] { parse_token_response(c.text); });
        // The reason is matched as a part, since the parser may add details of its own, while the
        // next check requires the common opening at the very start.
        EXPECT_NE(std::string::npos, got.find(c.why)) << c.text << "\n" << got;
        EXPECT_EQ(0u, got.find("the sign-in server's response was not the JSON this app expected (")) << got;
    }
}

TEST(ExpiresAt, SaturatesAtTheClocksEnd) {
    auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(now + std::chrono::seconds(60), expires_at(now, 60));
    // Adding this many seconds would overflow the clock's range. The clamped lifetime from
    // parse_token_response therefore becomes a time point that never arrives, not one in the past.
    EXPECT_EQ(std::chrono::steady_clock::time_point::max(), expires_at(now, UINT64_MAX));
}

// Holds one RSA and one EC signer whose keys are in the key set, and a foreign signer that is not.
// The signers are made once for the suite and are static because the suite's setup has no test
// object.
class IdToken : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rsa = new Signer("RS256", "r1");
        ec = new Signer("ES256", "e1");
        // Uses the same algorithm and key id as rsa but a key of its own. The lookup by id thus
        // succeeds and the signature check itself has to refuse the token.
        foreign = new Signer("RS256", "r1");
    }
    static void TearDownTestSuite() {
        delete rsa;
        delete ec;
        delete foreign;
    }
    static Json keys() { return Json{{"keys", Json::array({rsa->jwk(), ec->jwk()})}}; }
    // Builds a new object on each call, so a test may alter its claims without affecting another.
    static Json claims() {
        return Json{
            {"iss", "https://id.example"}, {"sub", "user-1"}, {"aud", "client"}, {"exp", 1000}, {"nonce", "n-1"}};
    }
    // The expected issuer, client and nonce match claims(), and the default time of 900 lies 100
    // seconds before the expiry of 1000. A token therefore fails only for what a test changes.
    static std::string verify(const std::string& token, std::int64_t now = 900) {
        return verify_id_token(token, keys(), {"https://id.example", "client", "n-1", now});
    }
    static inline Signer* rsa = nullptr;
    static inline Signer* ec = nullptr;
    static inline Signer* foreign = nullptr;
};

TEST_F(IdToken, ASignedTokenGivesItsSubject) {
    EXPECT_EQ("user-1", verify(rsa->token(claims())));
    EXPECT_EQ("user-1", verify(ec->token(claims())));
    Json many = claims();
    // An audience may be a list; it is enough that this client is among its entries.
    many["aud"] = Json::array({"other", "client"});
    EXPECT_EQ("user-1", verify(rsa->token(many)));
    // The expiry is 1000 and the leeway 60 seconds: 1059 still passes, while 1060, tried in the
    // test below, is refused.
    EXPECT_EQ("user-1", verify(rsa->token(claims()), 1059)) << "within the leeway";
}

TEST_F(IdToken, EveryFaultIsNamed) {
    // Gives a copy of the good claims with one changed. A null value removes the claim altogether,
    // which is how the cases with a missing member are made.
    auto with = [](const char* key, Json value) {
        Json c = claims();
        if (value.is_null())
            c.erase(key);
        else
            c[key] = value;
        return c;
    };
    std::string good = rsa->token(claims());
    // Keeps the header and signature of the good token and swaps only the middle segment for one
    // that ends in "==". Padding is not allowed in a JWT, and the case expects that complaint, not
    // one about the signature.
    std::string payload_padded = good.substr(0, good.find('.') + 1) + base64url_encode(claims().dump() + "  ") +
                                 "==" + good.substr(good.rfind('.'));
    // The final dot leaves an empty signature, so the token still has three segments and gets as
    // far as the algorithm check.
    std::string unsigned_none = base64url_encode(R"({"alg":"none"})") + "." + base64url_encode(claims().dump()) + ".";
    const std::string no = "the ID token did not verify (";
    // In "Zh" two characters carry 12 bits but only one byte, so the last four bits must be zero.
    // The HS256 and "none" cases are refused by algorithm name, whatever their signature. A token
    // without an expiry counts as expired.
    struct Case {
        std::string token;
        std::string message;
        // Only the expiry case sets its own time; the others run at 900, when the good token is
        // still valid.
        std::int64_t now = 900;
    } cases[] = {
        {"a.b", "the ID token is not a JWT (expected three '.'-separated segments)"},
        {good + ".x", "the ID token is not a JWT (expected three '.'-separated segments)"},
        {payload_padded, "the ID token payload is not valid base64url (invalid character at offset"},
        {"e30.Zh.x", "the ID token payload is not valid base64url (the last character has stray low bits)"},
        {rsa->token(with("sub", nullptr)), "the ID token payload is not valid JSON (missing member `sub`)"},
        {foreign->token(claims()), no + "the signature does not match)"},
        {unsigned_none, no + "the algorithm 'none' is not accepted)"},
        {rsa->token(claims(), {{"alg", "HS256"}}), no + "the algorithm 'HS256' is not accepted)"},
        {rsa->token(claims(), {{"kid", "gone"}}), no + "no key 'gone' in the server's key set)"},
        {rsa->token(claims()), no + "it has expired)", 1060},
        {rsa->token(with("iss", "https://evil.example")), no + "it was issued by another server)"},
        {rsa->token(with("aud", "other")), no + "it is meant for another client)"},
        {rsa->token(with("aud", Json::array({"a", "b"}))), no + "it is meant for another client)"},
        {rsa->token(with("nonce", "n-2")), no + "its nonce is not the one this app sent)"},
        {rsa->token(with("nonce", nullptr)), no + "its nonce is not the one this app sent)"},
        {rsa->token(with("exp", nullptr)), no + "it has expired)"},
    };
    for (const auto& c : cases) {
        std::string got = failure([&] { verify(c.token, c.now); });
        // Compares the beginning only, because the message about the padded payload goes on with
        // an offset that the table leaves out.
        EXPECT_EQ(0u, got.find(c.message)) << c.token << "\n" << got;
    }
}

}  // namespace
}  // namespace br::account
