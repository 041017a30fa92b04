// The exchanges with the sign-in server, each one request through the
// account's HTTP client.
#include "account/oidc.hpp"

#include "json_document.hpp"
#include "url_form.hpp"

namespace br::account {

namespace {

// Compares the text exactly and resolves nothing, so a name that merely points at this machine
// does not count. The IPv6 address is listed with and without brackets, since a URL writes it as
// [::1].
bool loopback_host(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// Refuses an endpoint the requests must not go to: anything but https, and
// plain http to any host but this machine.
void check_endpoint(const std::string& endpoint) {
    Url url;
    if (!url.set(endpoint)) throw AccountError(ErrorKind::Unreachable, "not a valid address: '" + endpoint + "'");
    std::string scheme = url.part(CURLUPART_SCHEME);
    if (scheme == "https") return;
    if (scheme == "http" && loopback_host(url.part(CURLUPART_HOST))) return;
    throw AccountError(ErrorKind::Unreachable,
                       "only https addresses are used, and plain http only on this "
                       "machine: '" +
                           endpoint + "'");
}

// The body grows chunk by chunk while the request runs; the status is filled in only once sending
// has succeeded.
struct Response {
    long status = 0;
    std::string body;
};

// The two document fetches, discover and keys, pass Yes. Every call that carries a code or a token
// passes No, so a redirect cannot take it to another address.
enum class Follow { No, Yes };

// The messages in send spell out "30 seconds" as plain text, so they must change together with
// these two limits.
constexpr auto kHeadLimit = std::chrono::seconds(30);
constexpr auto kBodyLimit = std::chrono::seconds(30);

// One request. Sending failures are Unreachable; a late or oversized body is
// BadResponse. The status is not judged here.
Response send(const HttpClient& client, const std::string& url, const std::string* form, const std::string* bearer,
              Follow follow) {
    // Covers only the first address. Later hops are limited by the "https" in request.redirects,
    // so even a loopback server may not redirect to plain http.
    check_endpoint(url);
    HttpRequest request;
    request.url = url;
    if (form) {
        request.form = *form;
        request.headers.emplace_back("Content-Type: application/x-www-form-urlencoded");
    }
    if (bearer) request.headers.push_back("Authorization: Bearer " + *bearer);
    request.redirects = {follow == Follow::Yes, 5, "https"};
    request.connect_timeout = std::chrono::seconds(30);
    request.head_limit = kHeadLimit;
    request.body_limit = kBodyLimit;
    request.decompress = true;
    request.max_body = kMaxResponseBytes;
    Response r;
    // Writes into r by reference, so r has to outlive the call to client.send below.
    request.on_chunk = [&r](std::string_view chunk) -> std::optional<std::string> {
        r.body.append(chunk);
        return std::nullopt;
    };
    const HttpResult sent = client.send(request);
    // Failures without a case of their own keep the client's reason, for instance "Couldn't
    // connect to server", and count as Unreachable.
    switch (sent.failure) {
        case HttpFailure::None: break;
        case HttpFailure::TooLarge: throw AccountError(ErrorKind::BadResponse, "the reply is larger than 1 MiB");
        case HttpFailure::BodyLate:
            throw AccountError(ErrorKind::BadResponse, "the reply's body did not arrive within 30 seconds");
        case HttpFailure::HeadLate: throw AccountError(ErrorKind::Unreachable, "no reply within 30 seconds");
        default: throw AccountError(ErrorKind::Unreachable, sent.reason);
    }
    r.status = sent.status;
    return r;
}

// Hands back its own argument. A caller that passes a temporary must use the result within the
// same expression, as exchange_code does. With Follow::No a 302 ends here as an error.
const Response& succeeded(const Response& r) {
    if (r.status < 200 || r.status > 299) throw AccountError::server_status(r.status, r.body);
    return r;
}

}  // namespace

OidcDiscovery BlockingOidcHttp::discover(const std::string& authority) {
    // The authority is passed on to parse_discovery as well, so the issuer is held against what
    // was asked for, not against the address a redirect led to.
    Response r = send(m_client, discovery_url(authority), nullptr, nullptr, Follow::Yes);
    return parse_discovery(succeeded(r).body, authority);
}

Json BlockingOidcHttp::keys(const std::string& jwks_uri) {
    Response r = send(m_client, jwks_uri, nullptr, nullptr, Follow::Yes);
    Members m(succeeded(r).body, ErrorKind::BadResponse);
    return m.doc();
}

TokenResponse BlockingOidcHttp::exchange_code(const std::string& token_endpoint, const std::string& code,
                                              const std::string& redirect_uri, const std::string& client_id,
                                              const std::string& verifier) {
    // The redirect_uri has to repeat the one in the authorization request, and the verifier has to
    // be the one whose challenge was sent there; otherwise the server refuses the code.
    std::string form = form_body({{"grant_type", "authorization_code"},
                                  {"code", code},
                                  {"redirect_uri", redirect_uri},
                                  {"client_id", client_id},
                                  {"code_verifier", verifier}});
    return parse_token_response(succeeded(send(m_client, token_endpoint, &form, nullptr, Follow::No)).body);
}

TokenResponse BlockingOidcHttp::refresh(const std::string& token_endpoint, const std::string& refresh_token,
                                        const std::string& client_id) {
    std::string form =
        form_body({{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", client_id}});
    return parse_token_response(succeeded(send(m_client, token_endpoint, &form, nullptr, Follow::No)).body);
}

void BlockingOidcHttp::revoke(const std::string& revocation_endpoint, const std::string& refresh_token,
                              const std::string& client_id) {
    std::string form =
        form_body({{"token", refresh_token}, {"token_type_hint", "refresh_token"}, {"client_id", client_id}});
    // Only the status counts here; the body of a successful reply is dropped.
    succeeded(send(m_client, revocation_endpoint, &form, nullptr, Follow::No));
}

UserInfo BlockingOidcHttp::userinfo(const std::string& userinfo_endpoint, const std::string& access_token) {
    return parse_userinfo(succeeded(send(m_client, userinfo_endpoint, nullptr, &access_token, Follow::No)).body);
}

}  // namespace br::account
