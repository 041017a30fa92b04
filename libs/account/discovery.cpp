// The discovery document: where it is, and what it must say.
#include "account/oidc.hpp"

#include "json_document.hpp"

namespace br::account {

namespace {

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string discovery_url(const std::string& authority) {
    return without_trailing_slashes(authority) + "/.well-known/openid-configuration";
}

OidcDiscovery parse_discovery(std::string_view text, const std::string& authority) {
    Members m(text, ErrorKind::BadResponse);
    OidcDiscovery d;
    d.issuer = m.string("issuer");
    d.authorization_endpoint = m.string("authorization_endpoint");
    d.token_endpoint = m.string("token_endpoint");
    d.userinfo_endpoint = m.string("userinfo_endpoint");
    d.jwks_uri = m.string("jwks_uri");
    d.revocation_endpoint = m.optional_string("revocation_endpoint");
    // The document must name the authority it was asked for. Only the comparison ignores trailing
    // slashes; `d.issuer` keeps the server's spelling. Of the members read, only
    // `revocation_endpoint` may be missing.
    if (without_trailing_slashes(d.issuer) != without_trailing_slashes(authority))
        m.fail("the issuer '" + d.issuer + "' is not the authority '" + authority + "'");
    return d;
}

}  // namespace br::account
