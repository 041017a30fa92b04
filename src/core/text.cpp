/*
 * Trims white space from text, turns bytes into hex or unpadded base64url and back from base64url,
 * and computes SHA-256 through OpenSSL. Trimming goes through the UTF-8 decoder, so it removes
 * whole code points and never part of one. Digests come out as raw bytes, which a caller passes to
 * hex_lower or base64url_encode for a printable form. Failures are thrown: runtime_error when
 * OpenSSL refuses a digest step, invalid_argument when base64url text is malformed.
 */
#include "text.hpp"

#include "utf8.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace br {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// One forward pass: `begin` stays at the first kept character and `end` moves past each later one,
// so inner spaces survive. For " a b " they finish at 1 and 4, giving "a b". The result points
// into `s` and must not outlive its bytes.
std::string_view trim_white_space(std::string_view s, bool (*is_space)(char32_t)) {
    std::size_t begin = s.size(), end = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t n = utf8_sequence(s, i, cp);
        if (n == 0 || !is_space(cp)) {
            if (begin == s.size()) begin = i;
            // An undecodable byte counts as one kept byte, so the scan always advances.
            end = i + (n == 0 ? 1 : n);
        }
        i += n == 0 ? 1 : n;
    }
    return begin >= end ? std::string_view() : s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

std::string_view trim_http_space(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::string hex_lower(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Where char is signed, 0xE9 would be negative and index before the table; unsigned, it
        // gives "e9".
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new()) {
    if (!m_ctx || EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) != 1) {
        // A throwing constructor gets no destructor call, so the context is freed here; freeing
        // null is harmless.
        EVP_MD_CTX_free(m_ctx);
        throw std::runtime_error("cannot start a SHA-256 digest");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(m_ctx); }

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(m_ctx, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("cannot add to a SHA-256 digest");
}

// Returns 32 raw bytes and finishes the context, so call it once, after the last update.
std::string Sha256::digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(m_ctx, md, &len) != 1) throw std::runtime_error("cannot end a SHA-256 digest");
    return std::string(reinterpret_cast<char*>(md), len);
}

std::string sha256(std::string_view bytes) {
    Sha256 sha;
    sha.update(bytes);
    return sha.digest();
}

std::string base64url_encode(std::string_view bytes) {
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // appends but leaves out of its count. Four bytes need 9; the count is 8, and dropping "=="
    // leaves 6.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (auto& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
}

std::string base64url_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    // One leftover character carries six bits, too few for a byte.
    if (text.size() % 4 == 1)
        throw std::invalid_argument("the length " + std::to_string(text.size()) + " is not possible");
    // OpenSSL decodes the standard alphabet and skips what it does not know,
    // so the strict checks come first: the alphabet, then the bits that the
    // last character of a short group must leave zero.
    std::string standard(text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (value(text[i]) < 0) throw std::invalid_argument("invalid character at offset " + std::to_string(i));
        standard[i] = text[i] == '-' ? '+' : text[i] == '_' ? '/' : text[i];
    }
    const std::size_t tail = text.size() % 4;
    // Two leftover characters hold 12 bits for one byte, leaving 4 spare; three hold 18 for two
    // bytes, leaving 2. "QQ" decodes to "A", but "QR" is refused because R is 17 and 17 & 15 is 1.
    const unsigned stray = tail == 2 ? 0x0F : tail == 3 ? 0x03 : 0;
    if (tail && (static_cast<unsigned>(value(text.back())) & stray) != 0)
        throw std::invalid_argument("the last character has stray low bits");
    const std::size_t padding = tail ? 4 - tail : 0;
    standard.append(padding, '=');
    std::string bytes(standard.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(standard.data()), static_cast<int>(standard.size()));
    if (n < 0) throw std::invalid_argument("the text cannot be decoded");
    // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" reports 3, less 2 leaves 1.
    bytes.resize(static_cast<std::size_t>(n) - padding);
    return bytes;
}

}  // namespace br
