#pragma once
// What the account library says to the sign-in server and what it computes
// for it: discovery, the authorization address, the token, userinfo and
// revocation requests, PKCE, the random texts, and the ID token's check.
#include "account/error.hpp"
#include "http_client.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace br::account {

using Json = nlohmann::ordered_json;

struct OidcDiscovery {
    std::string issuer;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::string userinfo_endpoint;
    std::string jwks_uri;
    std::optional<std::string> revocation_endpoint;
};

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
    std::uint64_t expires_in = 0;
};

struct UserInfo {
    std::string sub;
    std::optional<std::string> name;
    std::optional<std::string> email;
};

// The documents as the server sends them. Members not named are ignored;
// null counts as absent; a member given twice, trailing text, a wrong type,
// a missing required member or a document nested too deeply throws
// BadResponse. The authority is needed to compare the discovered issuer.
OidcDiscovery parse_discovery(std::string_view text, const std::string& authority);
TokenResponse parse_token_response(std::string_view text);
UserInfo parse_userinfo(std::string_view text);

// The discovery address of an authority: trailing '/' removed, the
// well-known suffix appended.
std::string discovery_url(const std::string& authority);

// The address to open in the browser: the endpoint's own query kept, then
// the seven PKCE pairs and the nonce. BadAuthorizationEndpoint unless the
// endpoint is an absolute http or https address.
std::string authorization_url(const std::string& endpoint, const std::string& client_id,
                              const std::string& redirect_uri, const std::string& challenge, const std::string& state,
                              const std::string& nonce);

// 32 bytes from OpenSSL's generator as base64url without padding.
std::string random_url_token();
// SHA-256 of the verifier as base64url without padding (method S256).
std::string pkce_challenge(const std::string& verifier);

// What an ID token must prove before its subject is believed.
struct IdTokenExpectation {
    std::string issuer;
    std::string client_id;
    std::string nonce;
    std::int64_t now_seconds = 0;  // the wall clock, seconds since the epoch
};

// The subject of a signed ID token checked against the key set (a JWKS
// document): the signature by `kid` (RS256 or ES256, never `none`), `iss`,
// `aud` holding the client, `exp` ahead with 60 s of leeway, and `nonce`.
// NotJwt, IdTokenBase64, IdTokenJson or IdTokenUnverified.
std::string verify_id_token(const std::string& token, const Json& keys, const IdTokenExpectation& expect);

// The monotonic moment `expires_in` seconds from `now`; a lifetime too large
// to add gives the latest moment the clock can hold.
std::chrono::steady_clock::time_point expires_at(std::chrono::steady_clock::time_point now, std::uint64_t expires_in);

// The exchanges with the sign-in server; every call blocks its thread.
class OidcHttp {
public:
    virtual ~OidcHttp() = default;
    virtual OidcDiscovery discover(const std::string& authority) = 0;
    // The key set at the discovered jwks_uri.
    virtual Json keys(const std::string& jwks_uri) = 0;
    virtual TokenResponse exchange_code(const std::string& token_endpoint, const std::string& code,
                                        const std::string& redirect_uri, const std::string& client_id,
                                        const std::string& verifier) = 0;
    virtual TokenResponse refresh(const std::string& token_endpoint, const std::string& refresh_token,
                                  const std::string& client_id) = 0;
    virtual void revoke(const std::string& revocation_endpoint, const std::string& refresh_token,
                        const std::string& client_id) = 0;
    virtual UserInfo userinfo(const std::string& userinfo_endpoint, const std::string& access_token) = 0;
};

// Through the account's own HTTP client: https only (plain http to loopback
// hosts alone), 30 s to the head of the reply and 30 s more for its body,
// bodies capped at 1 MiB; only discovery and the key set may follow
// redirects, at most five and to https alone.
class BlockingOidcHttp : public OidcHttp {
public:
    OidcDiscovery discover(const std::string& authority) override;
    Json keys(const std::string& jwks_uri) override;
    TokenResponse exchange_code(const std::string& token_endpoint, const std::string& code,
                                const std::string& redirect_uri, const std::string& client_id,
                                const std::string& verifier) override;
    TokenResponse refresh(const std::string& token_endpoint, const std::string& refresh_token,
                          const std::string& client_id) override;
    void revoke(const std::string& revocation_endpoint, const std::string& refresh_token,
                const std::string& client_id) override;
    UserInfo userinfo(const std::string& userinfo_endpoint, const std::string& access_token) override;

private:
    HttpClient m_client;
};

inline constexpr std::size_t kMaxResponseBytes = 1 << 20;

}  // namespace br::account
