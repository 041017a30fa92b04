// The ID token: a JWT whose signature, issuer, audience, expiry and nonce
// are checked before its subject is believed.
#include "account/oidc.hpp"

#include "text.hpp"
#include "json_document.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace br::account {

namespace {

// Sign-in failures of a token check carry what did not hold.
[[noreturn]] void unverified(const std::string& why) { throw AccountError(ErrorKind::IdTokenUnverified, why); }

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// Returns the decoded bytes of one member of the key. Missing, non-string and badly encoded
// members all end as an unverified token, so callers need no checks of their own.
std::string key_member(const Json& jwk, const char* name) {
    auto it = jwk.find(name);
    if (it == jwk.end() || !it->is_string()) unverified(std::string("the signing key has no `") + name + "`");
    try {
        return base64url_decode(it->get<std::string>());
    } catch (const std::invalid_argument& e) {
        unverified(std::string("the signing key's `") + name + "` is not base64url: " + e.what());
    }
}

// Makes a public key from the collected parameters. The builder may still refer to the caller's
// numbers and buffers until OSSL_PARAM_BLD_to_param runs, so callers keep those alive across this
// call.
PKey key_from_params(const char* type, OSSL_PARAM_BLD* build) {
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    // The tests run left to right: the null checks have to come before the calls that use `ctx`
    // and `params`.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        unverified("the signing key is not a usable public key");
    return PKey(key, EVP_PKEY_free);
}

// The key's type must fit the algorithm in the token's header, so an RSA key is never used for
// ES256 nor an EC key for RS256.
PKey public_key(const Json& jwk, const std::string& alg) {
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (alg == "RS256") {
        if (jwk.value("kty", "") != "RSA") unverified("the signing key is not an RSA key");
        std::string n = key_member(jwk, "n"), e = key_member(jwk, "e");
        Bn bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr),
              BN_free);
        Bn be(BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr),
              BN_free);
        // BN_num_bits ignores leading zero bits, so padding a short modulus with zero bytes does
        // not get it past the limit.
        if (!bn || !be || BN_num_bits(bn.get()) < 2048) unverified("the RSA key is shorter than 2048 bits");
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, bn.get());
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, be.get());
        return key_from_params("RSA", build.get());
    }
    if (jwk.value("kty", "") != "EC" || jwk.value("crv", "") != "P-256")
        unverified("the signing key is not a P-256 key");
    std::string x = key_member(jwk, "x"), y = key_member(jwk, "y");
    if (x.size() != 32 || y.size() != 32) unverified("the P-256 key's coordinates are not 32 bytes");
    // The uncompressed form of a point is the byte 04, then x, then y: 1 + 32 + 32 = 65 bytes. The
    // size check above keeps x and y from running into each other.
    std::string point = "\x04" + x + y;
    OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    return key_from_params("EC", build.get());
}

// ES256 signs with the raw r || s; OpenSSL verifies the DER form.
std::string der_signature(const std::string& raw) {
    if (raw.size() != 64) unverified("the ES256 signature is not 64 bytes");
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
    auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    // The first 32 bytes are r and the last 32 are s, both big-endian.
    BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds, so they are freed here on failure
    // and must not be freed afterwards.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        unverified("the ES256 signature cannot be read");
    }
    unsigned char* der = nullptr;
    // With a null `der`, OpenSSL allocates the output itself, which is why it is released with
    // OPENSSL_free.
    int len = i2d_ECDSA_SIG(sig.get(), &der);
    if (len <= 0) unverified("the ES256 signature cannot be read");
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    return out;
}

// Checks a SHA-256 signature over the given bytes. OpenSSL returns 1 for a match, 0 for a mismatch
// and possibly a negative value for an error, so only a comparison with 1 will do.
bool signature_holds(EVP_PKEY* key, std::string_view signed_part, const std::string& signature) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
}

// Picks the key by the header's `kid` when there is one, otherwise by type. The result refers into
// `keys`, which must outlive it.
const Json& signing_key(const Json& keys, const Json& header, const std::string& alg) {
    if (!keys.is_object() || !keys.contains("keys") || !keys["keys"].is_array())
        unverified("the server's key set has no `keys` list");
    auto kid = header.find("kid");
    const Json* found = nullptr;
    std::string wanted_kty = alg == "RS256" ? "RSA" : "EC";
    for (const auto& k : keys["keys"]) {
        // A key that does not state its use counts as a signing key.
        if (!k.is_object() || k.value("use", "sig") != "sig") continue;
        if (kid != header.end()) {
            if (k.contains("kid") && k["kid"] == *kid) return k;
        } else if (k.value("kty", "") == wanted_kty) {
            // Without a `kid` the choice must be unambiguous, so a second key of the wanted type
            // is refused instead of trying each in turn.
            if (found) unverified("the token names no `kid` and the key set has more than one key");
            found = &k;
        }
    }
    if (found) return *found;
    if (kid != header.end() && kid->is_string())
        unverified("no key '" + kid->get<std::string>() + "' in the server's key set");
    unverified("no key in the server's key set fits the token");
}

// `aud` may be a single string or a list; in a list one matching entry is enough. A missing claim,
// or one of another type, does not hold.
bool audience_holds(const Json& claims, const std::string& client_id) {
    auto aud = claims.find("aud");
    if (aud == claims.end()) return false;
    if (aud->is_string()) return *aud == client_id;
    if (!aud->is_array()) return false;
    for (const auto& a : *aud)
        if (a.is_string() && a == client_id) return true;
    return false;
}

}  // namespace

// Returns the token's subject once every check has passed. `keys` is the server's key set and
// `expect` says what the claims must match.
std::string verify_id_token(const std::string& token, const Json& keys, const IdTokenExpectation& expect) {
    auto first = token.find('.');
    // Without a first dot the search stops here, since npos + 1 would wrap to 0 and start again
    // from the beginning.
    auto second = first == std::string::npos ? first : token.find('.', first + 1);
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos)
        throw AccountError(ErrorKind::NotJwt);
    std::string_view whole(token);
    std::string payload;
    try {
        payload = base64url_decode(whole.substr(first + 1, second - first - 1));
    } catch (const std::invalid_argument& e) {
        throw AccountError(ErrorKind::IdTokenBase64, e.what());
    }
    // The payload is read before the signature is checked, so a malformed one gets its own error
    // kind. Nothing from it is returned until the checks below have passed.
    Members claims(payload, ErrorKind::IdTokenJson);
    std::string sub = claims.string("sub");

    Json header;
    try {
        header = parse_document(base64url_decode(whole.substr(0, first)));
    } catch (const std::exception& e) {
        unverified(std::string("the header cannot be read: ") + e.what());
    }
    if (!header.is_object() || !header.contains("alg") || !header["alg"].is_string())
        unverified("the header names no algorithm");
    std::string alg = header["alg"];
    // Only these two algorithms are taken, so a header saying `none` or naming a shared-secret
    // algorithm ends here.
    if (alg != "RS256" && alg != "ES256") unverified("the algorithm '" + alg + "' is not accepted");
    std::string signature;
    try {
        signature = base64url_decode(whole.substr(second + 1));
    } catch (const std::invalid_argument& e) {
        unverified(std::string("the signature is not base64url: ") + e.what());
    }
    PKey key = public_key(signing_key(keys, header, alg), alg);
    if (alg == "ES256") signature = der_signature(signature);
    // The signature covers the encoded text as received, header, dot and payload, so the slice up
    // to the second dot is checked and not the decoded bytes.
    if (!signature_holds(key.get(), whole.substr(0, second), signature)) unverified("the signature does not match");

    const Json& c = claims.doc();
    if (!c.contains("iss") || c["iss"] != expect.issuer) unverified("it was issued by another server");
    if (!audience_holds(c, expect.client_id)) unverified("it is meant for another client");
    // Allows 60 seconds of clock difference: with `exp` 1000 the token still holds at 1059 and is
    // refused at 1060.
    if (!c.contains("exp") || !c["exp"].is_number() ||
        c["exp"].get<double>() + 60 <= static_cast<double>(expect.now_seconds))
        unverified("it has expired");
    if (!c.contains("nonce") || c["nonce"] != expect.nonce) unverified("its nonce is not the one this app sent");
    return sub;
}

}  // namespace br::account
