/*
 * Makes the token that a run's callers must present, and decides from a request's path, method and
 * credentials whether it may go on.
 */
#include "preview_token.hpp"

#include "preview_http.hpp"
#include "text.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <string_view>

namespace br {

namespace {

bool same_secret(std::string_view given, const std::string& token) {
    // CRYPTO_memcmp takes the same time wherever the bytes differ, but it reads token.size() bytes
    // from both sides, so the lengths must match first.
    return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace

std::string new_preview_token() {
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes for the preview token");
    // Base64url without padding, so that the token goes into an address as it is.
    return base64url_encode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
}

bool preview::authorized(const httplib::Request& req, const std::string& token) {
    // This comes before the GET exemption below, which would otherwise let the stream through
    // without a token.
    if (req.path == "/events") return same_secret(req.get_param_value("token"), token);
    if (req.method == "GET" || req.method == "HEAD") return true;
    const std::string value = req.get_header_value("Authorization");
    constexpr std::string_view scheme = "bearer ";
    if (value.size() < scheme.size() || lower(value.substr(0, scheme.size())) != scheme) return false;
    return same_secret(trim_http_space(value.substr(scheme.size())), token);
}

}  // namespace br
