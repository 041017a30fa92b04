/*
 * Makes a fresh key pair for each object and derives from it both the public JSON form and signed
 * tokens, so a verifier can be given input that matches its keys or, through a caller's own
 * header, input that does not. The algorithm name given to the constructor decides the kind of
 * key, and the JSON and signing steps branch on that same name. A token is built by encoding
 * header and claims, signing that text and appending the encoded signature.
 */
#pragma once
// A signing key made by the test, its JWKS entry, and ID tokens signed with
// it, for the checks of the account library.
#include "account/oidc.hpp"
#include "text.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

namespace br::account::testing {

class Signer {
public:
    // "RS256" or "ES256".
    Signer(std::string alg, std::string kid) : m_alg(std::move(alg)), m_kid(std::move(kid)) {
        // Every name other than "RS256" gets a P-256 key.
        m_key = m_alg == "RS256" ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    }
    // The pointer from key() is borrowed and ends with this object; copying is deleted because two
    // owners would free one key.
    ~Signer() { EVP_PKEY_free(m_key); }
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    const std::string& kid() const { return m_kid; }
    EVP_PKEY* key() const { return m_key; }

    Json jwk() const {
        if (m_alg == "RS256")
            return Json{{"kty", "RSA"},
                        {"kid", m_kid},
                        {"use", "sig"},
                        {"alg", "RS256"},
                        {"n", base64url_encode(bn(OSSL_PKEY_PARAM_RSA_N))},
                        {"e", base64url_encode(bn(OSSL_PKEY_PARAM_RSA_E))}};
        // An uncompressed P-256 point is one marker byte, 32 bytes of x and 32 of y, 65 in all;
        // hence the offsets 1 and 33 below.
        unsigned char point[65];
        size_t len = 0;
        EVP_PKEY_get_octet_string_param(m_key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len);
        std::string p(reinterpret_cast<char*>(point), len);
        return Json{{"kty", "EC"},
                    {"kid", m_kid},
                    {"crv", "P-256"},
                    {"use", "sig"},
                    {"x", base64url_encode(p.substr(1, 32))},
                    {"y", base64url_encode(p.substr(33, 32))}};
    }

    // header.payload.signature with this key; `header` gets alg and kid
    // unless they are given.
    std::string token(const Json& claims, Json header = Json::object()) const {
        // Tests presence, not value, so a test can state a wrong alg or kid while sign() still
        // follows m_alg.
        if (!header.contains("alg")) header["alg"] = m_alg;
        if (!header.contains("kid")) header["kid"] = m_kid;
        std::string signed_part = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
        return signed_part + "." + base64url_encode(sign(signed_part));
    }

private:
    std::string bn(const char* name) const {
        BIGNUM* v = nullptr;
        EVP_PKEY_get_bn_param(m_key, name, &v);
        // The minimal big-endian length, without leading zeros: 65537 becomes the three bytes 01
        // 00 01.
        std::string out(static_cast<std::size_t>(BN_num_bytes(v)), '\0');
        BN_bn2bin(v, reinterpret_cast<unsigned char*>(out.data()));
        BN_free(v);
        return out;
    }

    std::string sign(const std::string& data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, m_key);
        size_t len = 0;
        auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
        // The first call only asks for the largest size; the second sets len to the bytes written,
        // which for ECDSA can be fewer.
        EVP_DigestSign(ctx.get(), nullptr, &len, bytes, data.size());
        std::vector<unsigned char> sig(len);
        EVP_DigestSign(ctx.get(), sig.data(), &len, bytes, data.size());
        if (m_alg == "RS256") return std::string(reinterpret_cast<char*>(sig.data()), len);
        const unsigned char* p = sig.data();
        ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
        // OpenSSL gives ECDSA signatures as DER, while a JWS carries r and s as 32 bytes each.
        // Padding keeps s at offset 32 even when r has leading zero bytes.
        std::string raw(64, '\0');
        BN_bn2binpad(ECDSA_SIG_get0_r(es), reinterpret_cast<unsigned char*>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(es), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
        ECDSA_SIG_free(es);
        return raw;
    }

    std::string m_alg;
    std::string m_kid;
    EVP_PKEY* m_key = nullptr;
};

}  // namespace br::account::testing
