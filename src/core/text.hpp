#pragma once
// The text helpers every layer shares: white space as the host trims it, the
// lower-case hex of bytes, SHA-256 and base64url, the last two over OpenSSL.
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace br {

// White space as the host strips it from what people type or paste (folder
// paths, addresses, names) and from what published documents write
// (digests): the characters Unicode gives the White_Space property, not
// ASCII's six alone, so a folder pasted with a trailing no-break space is the
// folder. Bytes that are not UTF-8 are never white space and stay where they are.
bool is_white_space(char32_t c);

// The text without the white space at either end; `is_space` may widen the
// set (a caller that also drops a pasted byte-order mark).
std::string_view trim_white_space(std::string_view s, bool (*is_space)(char32_t) = is_white_space);

bool is_blank(std::string_view s);

// The text without HTTP's optional white space (space and tab) at either
// end, for header values.
std::string_view trim_http_space(std::string_view s);

// Two lower-case hex digits for each byte.
std::string hex_lower(std::string_view bytes);

// SHA-256 fed in pieces. A failure of the library throws std::runtime_error.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    // The 32 bytes of the digest; the object is used up.
    std::string digest();

private:
    evp_md_ctx_st* m_ctx;
};

// The 32 bytes of the SHA-256 digest of `bytes`.
std::string sha256(std::string_view bytes);

// Base64url (RFC 4648, section 5) without padding.
std::string base64url_encode(std::string_view bytes);
// Only the strict form: no padding, no other alphabet, no white space, no
// stray bits in the last character. Anything else throws
// std::invalid_argument saying what is wrong.
std::string base64url_decode(std::string_view text);

}  // namespace br
