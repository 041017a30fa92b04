/*
 * Does the client's side of an OpenID Connect sign-in: building the browser's address, sending the
 * requests, reading the replies and verifying the ID token. Each BlockingOidcHttp method passes
 * its address, and a form or bearer token if it has one, to `send`, lets `succeeded` reject a
 * status outside 200 to 299, and hands the body on to be parsed. Replies are read through Members,
 * which turns bad JSON, missing members and wrong types into AccountError. The token check, PKCE
 * helpers and base64url functions do no network work themselves. Requests block the calling thread
 * and share no state between calls.
 */
#include "account/oidc.hpp"

#include "bounded_json.hpp"

#include <curl/curl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace br::account {

namespace {

using nlohmann::detail::parse_event_t;

// The documents of the server: depth-bounded like every outside document,
// and a member given twice refused (the parser alone would keep the last).
Json parse_document(std::string_view text) {
    // A stack with the member names seen so far in each open object. It grows at an object's start
    // and shrinks at its end, so the same name in two different objects is fine.
    std::vector<std::set<std::string>> open;
    Json::parser_callback_t check = [&open](int depth, parse_event_t event, Json& parsed) {
        if (event == parse_event_t::object_start || event == parse_event_t::array_start) {
            // The outermost container has depth 0, so kMaxJsonDepth levels pass and the next one
            // down is refused.
            if (depth >= kMaxJsonDepth) throw JsonTooDeep();
            if (event == parse_event_t::object_start) open.emplace_back();
        } else if (event == parse_event_t::object_end) {
            open.pop_back();
        } else if (event == parse_event_t::key) {
            const auto& key = parsed.get_ref<const std::string&>();
            // `insert` reports false for a name already there, so `{"a":1,"a":2}` stops at the
            // second `a`.
            if (!open.back().insert(key).second) throw std::invalid_argument("duplicate member `" + key + "`");
        }
        // Returning true keeps the value; false would silently drop it from the result.
        return true;
    };
    return Json::parse(text.begin(), text.end(), check);
}

// Reads the members of one document; every failure is `kind` with the reason.
class Members {
public:
    // Once this returns, the document is known to be an object, which the lookups below rely on.
    // Parser errors are caught and thrown again as AccountError.
    Members(std::string_view text, ErrorKind kind) : m_kind(kind) {
        try {
            m_doc = parse_document(text);
        } catch (const std::exception& e) {
            fail(e.what());
        }
        if (!m_doc.is_object()) fail("expected an object");
    }

    // An explicit null counts the same as a missing member. A value of another type is an error
    // and not an absence, so a number under `refresh_token` fails the whole reply.
    std::optional<std::string> optional_string(const char* name) const {
        auto it = m_doc.find(name);
        if (it == m_doc.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) fail(std::string("`") + name + "` is not a string");
        return it->get<std::string>();
    }
    // Null also ends up here as missing. An empty string is accepted.
    std::string string(const char* name) const {
        auto v = optional_string(name);
        if (!v) fail(std::string("missing member `") + name + "`");
        return *v;
    }
    const Json& doc() const { return m_doc; }
    // Throws always, and the attribute lets callers go on without a return after it.
    [[noreturn]] void fail(const std::string& why) const { throw AccountError(m_kind, why); }

private:
    ErrorKind m_kind;
    Json m_doc;
};

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Owns a curl URL handle. `set` has to succeed before the other methods mean anything; it also
// reports false when the handle could not be allocated.
struct Url {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u{curl_url(), curl_url_cleanup};

    bool set(const std::string& text) {
        return u && curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    }
    // A part that is absent and a failed read both come back as an empty string. curl allocates
    // the text, so it is copied and then released with curl_free.
    std::string part(CURLUPart which) const {
        char* v = nullptr;
        if (curl_url_get(u.get(), which, &v, 0) != CURLUE_OK || !v) return {};
        std::string s(v);
        curl_free(v);
        return s;
    }
    // Appends name=value to the query, form-encoded (a space becomes '+').
    void append(const std::string& name, const std::string& value) {
        std::string pair = name + "=" + value;
        // With these flags curl adds the `&` when a query already exists and leaves the first `=`
        // alone, so an `=` or `&` inside the value is encoded and cannot start another pair.
        curl_url_set(u.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE);
    }
};

// Borrows the URL's query encoding to make a POST body: the pairs a = `x y` and b = `1` give
// `a=x+y&b=1`. The address is only a holder for the query and is never contacted.
std::string form_body(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    Url url;
    url.set("http://form.invalid/");
    for (const auto& [name, value] : pairs) url.append(name, value);
    return url.part(CURLUPART_QUERY);
}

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

// What the curl callbacks and `send` share during one request. The callbacks cannot throw through
// curl's C code, so they record the reason here and `send` raises the error afterwards.
struct Transfer {
    std::string body;
    bool too_large = false;
    bool head_done = false;
    enum class Late { No, Head, Body } late = Late::No;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Set only once a head has ended, and read only while `head_done` is true.
    std::chrono::steady_clock::time_point head_at;
};

// Two separate limits: the reply's head is timed from the start of the request, its body from the
// end of the head. A slow head therefore takes nothing from the body's time.
constexpr auto kHeadLimit = std::chrono::seconds(30);
constexpr auto kBodyLimit = std::chrono::seconds(30);

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Checked before appending, so the buffer never grows past the limit. Returning fewer bytes
    // than were given makes curl abort; `too_large` keeps the reason apart from other write
    // errors.
    if (t->body.size() + n > kMaxResponseBytes) {
        t->too_large = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// Called by curl for each header line; it only watches for where a head begins and ends.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // The blank line ends a head; a redirect's head is followed by another.
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
        t->head_done = true;
        t->head_at = std::chrono::steady_clock::now();
    } else if (t->head_done) {
        // A header line after a blank one means that another head has begun, so the head limit
        // applies again. `started` is not reset, so redirects share one allowance of 30 seconds.
        t->head_done = false;
    }
    return n;
}

// curl calls this regularly, also while no data arrives, which is what lets a stalled reply be
// noticed. A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    auto now = std::chrono::steady_clock::now();
    if (!t->head_done && now - t->started > kHeadLimit) t->late = Transfer::Late::Head;
    if (t->head_done && now - t->head_at > kBodyLimit) t->late = Transfer::Late::Body;
    return t->late == Transfer::Late::No ? 0 : 1;
}

struct Response {
    long status = 0;
    std::string body;
};

// Whether redirects are followed. Requests that carry a code or a token use No, so these are not
// sent on to an address the server names in a redirect.
enum class Follow { No, Yes };

// One request. Sending failures are Unreachable; a late or oversized body is
// BadResponse. The status is not judged here.
Response send(const std::string& url, const std::string* form, const std::string* bearer, Follow follow) {
    // Comes first, so that nothing is sent to an address that is not allowed. Redirect targets do
    // not pass through here; the protocol options below limit those.
    check_endpoint(url);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw AccountError(ErrorKind::Unreachable, "cannot start an HTTP request");
    Transfer t;
    curl_slist* headers = nullptr;
    std::string auth;
    if (form) headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    if (bearer) {
        auth = "Authorization: Bearer " + *bearer;
        headers = curl_slist_append(headers, auth.c_str());
    }
    // curl does not copy the header list, so this owner has to live until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for timeouts, which would be unsafe when requests run on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may lead only to https, even when the first address was plain http on this
    // machine.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow == Follow::Yes ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // An empty string offers every compression this curl supports. The body callback gets unpacked
    // data, so the size limit counts unpacked bytes.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // curl calls the progress function only when this is 0; without it the two time limits would
    // never be checked.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (form) {
        // curl keeps the pointer and does not copy, so `form` must stay unchanged until the
        // transfer ends. Setting this option also turns the request into a POST.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, form->c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(form->size()));
    }
    CURLcode rc = curl_easy_perform(c);
    // The recorded reasons are looked at before `rc`, because after an abort curl's own code says
    // only that a callback stopped it.
    if (t.too_large) throw AccountError(ErrorKind::BadResponse, "the reply is larger than 1 MiB");
    if (t.late == Transfer::Late::Body)
        throw AccountError(ErrorKind::BadResponse, "the reply's body did not arrive within 30 seconds");
    if (t.late == Transfer::Late::Head) throw AccountError(ErrorKind::Unreachable, "no reply within 30 seconds");
    if (rc != CURLE_OK) throw AccountError(ErrorKind::Unreachable, curl_easy_strerror(rc));
    Response r;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    r.body = std::move(t.body);
    return r;
}

// Passes the same response through, so calls can be chained. With a temporary argument the result
// is valid only to the end of that expression, which is enough for the parsers, as they return
// their own copies. A redirect that was not followed fails here too, 302 being above 299.
const Response& succeeded(const Response& r) {
    if (r.status < 200 || r.status > 299) throw AccountError::server_status(r.status, r.body);
    return r;
}

// Sign-in failures of a token check carry what did not hold.
[[noreturn]] void unverified(const std::string& why) { throw AccountError(ErrorKind::IdTokenUnverified, why); }

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// Every way a key member can be unusable is reported as an unverified token, with the member's
// name in the text.
std::string key_member(const Json& jwk, const char* name) {
    auto it = jwk.find(name);
    if (it == jwk.end() || !it->is_string()) unverified(std::string("the signing key has no `") + name + "`");
    try {
        return base64url_decode(it->get<std::string>());
    } catch (const std::invalid_argument& e) {
        unverified(std::string("the signing key's `") + name + "` is not base64url: " + e.what());
    }
}

// The parameters are built here from what the caller pushed, so the caller's numbers and strings
// have to exist until this returns. The key that comes back is independent of them.
PKey key_from_params(const char* type, OSSL_PARAM_BLD* build) {
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    // A refused key, for instance a point that OpenSSL does not accept for the curve, ends here
    // before any signature is looked at.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        unverified("the signing key is not a usable public key");
    return PKey(key, EVP_PKEY_free);
}

// Turns a JSON key into an OpenSSL key for `alg`, which the caller has already narrowed to RS256
// or ES256; anything but RS256 is treated as ES256 here.
PKey public_key(const Json& jwk, const std::string& alg) {
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (alg == "RS256") {
        if (jwk.value("kty", "") != "RSA") unverified("the signing key is not an RSA key");
        std::string n = key_member(jwk, "n"), e = key_member(jwk, "e");
        Bn bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr),
              BN_free);
        Bn be(BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr),
              BN_free);
        // The limit is on the value, not on the number of bytes sent: 256 bytes whose first bit is
        // 0 give at most 2047 bits and are refused.
        if (!bn || !be || BN_num_bits(bn.get()) < 2048) unverified("the RSA key is shorter than 2048 bits");
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, bn.get());
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, be.get());
        return key_from_params("RSA", build.get());
    }
    if (jwk.value("kty", "") != "EC" || jwk.value("crv", "") != "P-256")
        unverified("the signing key is not a P-256 key");
    std::string x = key_member(jwk, "x"), y = key_member(jwk, "y");
    if (x.size() != 32 || y.size() != 32) unverified("the P-256 key's coordinates are not 32 bytes");
    // 04 marks an uncompressed point, followed by both coordinates, 65 bytes in all. `prime256v1`
    // below is OpenSSL's name for P-256.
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
    BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
    // On success `sig` owns r and s and frees them itself. Only on failure are they still ours,
    // and BN_free accepts a null pointer.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        unverified("the ES256 signature cannot be read");
    }
    unsigned char* der = nullptr;
    // Passing a null pointer makes OpenSSL allocate a buffer of the right size. The length varies
    // with the values of r and s, so it comes from the return value.
    int len = i2d_ECDSA_SIG(sig.get(), &der);
    if (len <= 0) unverified("the ES256 signature cannot be read");
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    return out;
}

// A failure to set up and a signature that does not match both give false. For an RSA key,
// OpenSSL's default padding is the PKCS #1 v1.5 one that RS256 uses.
bool signature_holds(EVP_PKEY* key, std::string_view signed_part, const std::string& signature) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
}

// Finds the key the token was signed with. The reference points into `keys`, so the caller has to
// hold on to the key set while using it.
const Json& signing_key(const Json& keys, const Json& header, const std::string& alg) {
    if (!keys.is_object() || !keys.contains("keys") || !keys["keys"].is_array())
        unverified("the server's key set has no `keys` list");
    auto kid = header.find("kid");
    const Json* found = nullptr;
    std::string wanted_kty = alg == "RS256" ? "RSA" : "EC";
    for (const auto& k : keys["keys"]) {
        if (!k.is_object() || k.value("use", "sig") != "sig") continue;
        if (kid != header.end()) {
            // The first key with this `kid` wins whatever its type; public_key then refuses it if
            // it does not fit the algorithm.
            if (k.contains("kid") && k["kid"] == *kid) return k;
        } else if (k.value("kty", "") == wanted_kty) {
            // Two possible keys and no `kid` leave no way to choose, so the token is refused.
            if (found) unverified("the token names no `kid` and the key set has more than one key");
            found = &k;
        }
    }
    if (found) return *found;
    if (kid != header.end() && kid->is_string())
        unverified("no key '" + kid->get<std::string>() + "' in the server's key set");
    unverified("no key in the server's key set fits the token");
}

// Accepts both forms of the claim, a string or a list. Entries of a list that are not strings are
// skipped, not treated as an error.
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
    // A document from one address that speaks for another issuer is refused. Both sides lose their
    // trailing slashes for the comparison, while the returned issuer stays as written.
    if (without_trailing_slashes(d.issuer) != without_trailing_slashes(authority))
        m.fail("the issuer '" + d.issuer + "' is not the authority '" + authority + "'");
    return d;
}

// Serves both the code exchange and the refresh, so the refresh token and the ID token are
// optional here and the caller decides whether it needs them.
TokenResponse parse_token_response(std::string_view text) {
    Members m(text, ErrorKind::BadResponse);
    TokenResponse t;
    t.access_token = m.string("access_token");
    t.refresh_token = m.optional_string("refresh_token");
    t.id_token = m.optional_string("id_token");
    auto it = m.doc().find("expires_in");
    if (it == m.doc().end() || it->is_null()) m.fail("missing member `expires_in`");
    // The parser marks a whole number without a sign as unsigned. -5 is a signed integer and
    // 3600.0 a float, so both fall through to the error.
    if (it->is_number_unsigned()) {
        t.expires_in = it->get<std::uint64_t>();
    } else if (it->is_number_float() && it->get<double>() >= 18446744073709551615.0) {
        // Written as an integer too large for the reader: as long as it can be held.
        t.expires_in = std::numeric_limits<std::uint64_t>::max();
    } else {
        m.fail("`expires_in` is not a non-negative integer");
    }
    return t;
}

UserInfo parse_userinfo(std::string_view text) {
    Members m(text, ErrorKind::BadResponse);
    return UserInfo{m.string("sub"), m.optional_string("name"), m.optional_string("email")};
}

// The result goes to the browser, so it carries the challenge and never the verifier. Parameters
// are added after any query the endpoint already has. `state` comes back in the redirect and
// `nonce` in the ID token, which is how both are tied to this request.
std::string authorization_url(const std::string& endpoint, const std::string& client_id,
                              const std::string& redirect_uri, const std::string& challenge, const std::string& state,
                              const std::string& nonce) {
    Url url;
    if (!url.set(endpoint)) throw AccountError(ErrorKind::BadAuthorizationEndpoint, endpoint);
    std::string scheme = url.part(CURLUPART_SCHEME);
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

// Encodes without `=` padding: three bytes give four characters, a last single byte gives two and
// a last pair gives three. The reserved size is exact, for example (32 * 4 + 2) / 3 = 43 for 32
// bytes.
std::string base64url_encode(std::string_view bytes) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    // Goes through unsigned char, since a negative char would set all the high bits when shifted
    // and combined.
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    if (bytes.size() - i == 1) {
        unsigned v = at(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

// Strict inverse of the encoder: padding, line breaks and the `+` and `/` of ordinary base64 are
// refused, so each byte string has exactly one accepted spelling.
std::string base64url_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    // One character left over holds only 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        throw std::invalid_argument("the length " + std::to_string(text.size()) + " is not possible");
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int v = value(text[i]);
        if (v < 0) throw std::invalid_argument("invalid character at offset " + std::to_string(i));
        // `acc` is never cleared. Old bits move out at the top, which is well defined for
        // unsigned, and only the low `bits` bits are used.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // `TQ` decodes to the letter M: 19 and 16 make 1232, whose upper 8 bits are 77 and whose lower
    // 4 are zero. `TR` makes 1233, leaves a 1 behind and is refused.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        throw std::invalid_argument("the last character has stray low bits");
    return out;
}

// 32 random bytes become 43 characters that need no escaping in an address. A failing generator
// throws, so a predictable value is never returned.
std::string random_url_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("the random generator failed");
    return base64url_encode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

// The S256 method: the hash is taken over the verifier's text, not over the bytes that text
// encodes.
std::string pkce_challenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url_encode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
}

// The checks run from the outside in: form, payload, header, signature, then the claims. The
// subject is returned only at the very end, so a caller never gets one from a token that failed.
std::string verify_id_token(const std::string& token, const Json& keys, const IdTokenExpectation& expect) {
    auto first = token.find('.');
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
    Members claims(payload, ErrorKind::IdTokenJson);
    // Read early so that a payload without a subject is reported as a bad payload. The value is
    // not used until the signature and claims have been checked.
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
    // The header is not yet verified at this point, so it may choose only between these two, and
    // public_key then demands a key of the matching type.
    if (alg != "RS256" && alg != "ES256") unverified("the algorithm '" + alg + "' is not accepted");
    std::string signature;
    try {
        signature = base64url_decode(whole.substr(second + 1));
    } catch (const std::invalid_argument& e) {
        unverified(std::string("the signature is not base64url: ") + e.what());
    }
    PKey key = public_key(signing_key(keys, header, alg), alg);
    if (alg == "ES256") signature = der_signature(signature);
    // The bytes checked are the first two segments exactly as they arrived, with the dot between
    // them.
    if (!signature_holds(key.get(), whole.substr(0, second), signature)) unverified("the signature does not match");

    const Json& c = claims.doc();
    // Compared exactly: here a trailing slash does make a difference, unlike in the discovery
    // document's check.
    if (!c.contains("iss") || c["iss"] != expect.issuer) unverified("it was issued by another server");
    if (!audience_holds(c, expect.client_id)) unverified("it is meant for another client");
    // 60 seconds of leeway for clocks that differ: an `exp` of 5000 is good up to 5059 and refused
    // from 5060.
    if (!c.contains("exp") || !c["exp"].is_number() || c["exp"].get<double>() + 60 <= expect.now_seconds)
        unverified("it has expired");
    if (!c.contains("nonce") || c["nonce"] != expect.nonce) unverified("its nonce is not the one this app sent");
    return sub;
}

// Adds a lifetime the server chose without overflowing the clock. A lifetime that reaches or
// passes the end of the clock's range becomes `max()`; 3600 simply gives now plus one hour.
std::chrono::steady_clock::time_point expires_at(std::chrono::steady_clock::time_point now, std::uint64_t expires_in) {
    using Clock = std::chrono::steady_clock;
    auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    if (expires_in >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
    return now + std::chrono::seconds(static_cast<std::int64_t>(expires_in));
}

OidcDiscovery BlockingOidcHttp::discover(const std::string& authority) {
    Response r = send(discovery_url(authority), nullptr, nullptr, Follow::Yes);
    return parse_discovery(succeeded(r).body, authority);
}

// Only checks that the reply is an object. Whether it holds a list of keys is left to signing_key,
// which reports it as a token failure.
Json BlockingOidcHttp::keys(const std::string& jwks_uri) {
    Response r = send(jwks_uri, nullptr, nullptr, Follow::Yes);
    Members m(succeeded(r).body, ErrorKind::BadResponse);
    return m.doc();
}

// Sends the verifier whose hash went into the authorization address, so the server can tie the two
// together. `redirect_uri` has to be the one used there as well.
TokenResponse BlockingOidcHttp::exchange_code(const std::string& token_endpoint, const std::string& code,
                                              const std::string& redirect_uri, const std::string& client_id,
                                              const std::string& verifier) {
    std::string form = form_body({{"grant_type", "authorization_code"},
                                  {"code", code},
                                  {"redirect_uri", redirect_uri},
                                  {"client_id", client_id},
                                  {"code_verifier", verifier}});
    return parse_token_response(succeeded(send(token_endpoint, &form, nullptr, Follow::No)).body);
}

// The reply may leave out a new refresh token, in which case the caller's one stays in use.
TokenResponse BlockingOidcHttp::refresh(const std::string& token_endpoint, const std::string& refresh_token,
                                        const std::string& client_id) {
    std::string form =
        form_body({{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", client_id}});
    return parse_token_response(succeeded(send(token_endpoint, &form, nullptr, Follow::No)).body);
}

// The body of a successful reply is ignored; a refusal by the server is thrown with its status.
void BlockingOidcHttp::revoke(const std::string& revocation_endpoint, const std::string& refresh_token,
                              const std::string& client_id) {
    std::string form =
        form_body({{"token", refresh_token}, {"token_type_hint", "refresh_token"}, {"client_id", client_id}});
    succeeded(send(revocation_endpoint, &form, nullptr, Follow::No));
}

// The access token travels in the Authorization header, not in the address. The subject in the
// result still has to be compared with the ID token's, which is not done here.
UserInfo BlockingOidcHttp::userinfo(const std::string& userinfo_endpoint, const std::string& access_token) {
    return parse_userinfo(succeeded(send(userinfo_endpoint, nullptr, &access_token, Follow::No)).body);
}

}  // namespace br::account
