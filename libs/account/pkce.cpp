// The PKCE verifier and challenge, and the random texts of a sign-in.
#include "account/oidc.hpp"

#include "text.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace br::account {

std::string random_url_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("the random generator failed");
    return base64url_encode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

std::string pkce_challenge(const std::string& verifier) { return base64url_encode(sha256(verifier)); }

}  // namespace br::account
