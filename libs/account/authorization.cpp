// The authorization request's address.
#include "account/oidc.hpp"

#include "url_form.hpp"

namespace br::account {

std::string authorization_url(const std::string& endpoint, const std::string& client_id,
                              const std::string& redirect_uri, const std::string& challenge, const std::string& state,
                              const std::string& nonce) {
    Url url;
    if (!url.set(endpoint)) throw AccountError(ErrorKind::BadAuthorizationEndpoint, endpoint);
    std::string scheme = url.part(CURLUPART_SCHEME);
    // Other schemes that parse as URLs are refused here, before the address is handed on.
    if (scheme != "https" && scheme != "http") throw AccountError(ErrorKind::BadAuthorizationEndpoint, endpoint);
    url.append("response_type", "code");
    url.append("client_id", client_id);
    url.append("redirect_uri", redirect_uri);
    url.append("scope", "openid profile email offline_access");
    url.append("state", state);
    url.append("code_challenge", challenge);
    url.append("code_challenge_method", "S256");
    url.append("nonce", nonce);
    return url.part(CURLUPART_URL);
}

}  // namespace br::account
