// dice-check: recomputes every commitment and every die of an exported dice
// record, so that anybody can check a match played over the link without
// trusting either machine. Given both players' exports it also says whether
// they agree roll by roll.
//
//   dice-check RECORD.json [OTHER.json]
//
// Exit status: 0 every roll verifies (and the two agree), 1 a roll fails or
// the two disagree, 2 a record cannot be read.
#include "bounded_json.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;
const std::string kScheme = "quorvantel.mutual-roll.v1";

struct Unreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string to_hex(const unsigned char* bytes, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::vector<unsigned char> from_hex(const std::string& hex, const std::string& where) {
    if (hex.size() % 2 != 0) throw Unreadable(where + " has an odd number of hexadecimal digits");
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto digit = [&](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            throw Unreadable(where + " is not lower-case hexadecimal near position " + std::to_string(i));
        };
        out.push_back(static_cast<unsigned char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    }
    return out;
}

// The two digests of every roll, with the algorithms fetched once: a fetch
// by name per call costs more than the hashing of a roll.
class Hasher {
public:
    Hasher()
        : m_sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr)),
          m_md_ctx(EVP_MD_CTX_new()),
          m_hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr)),
          m_mac_ctx(m_hmac ? EVP_MAC_CTX_new(m_hmac) : nullptr) {
        if (!m_sha256 || !m_md_ctx || !m_hmac || !m_mac_ctx) throw std::runtime_error("SHA-256 is not available");
        char digest[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        if (EVP_MAC_CTX_set_params(m_mac_ctx, params) != 1) throw std::runtime_error("HMAC-SHA256 is not available");
    }
    ~Hasher() {
        EVP_MAC_CTX_free(m_mac_ctx);
        EVP_MAC_free(m_hmac);
        EVP_MD_CTX_free(m_md_ctx);
        EVP_MD_free(m_sha256);
    }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    std::string sha256_hex(const std::string& text) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_DigestInit_ex(m_md_ctx, m_sha256, nullptr) != 1 ||
            EVP_DigestUpdate(m_md_ctx, text.data(), text.size()) != 1 || EVP_DigestFinal_ex(m_md_ctx, digest, &n) != 1)
            throw std::runtime_error("SHA-256 failed");
        return to_hex(digest, n);
    }

    // The faces of one roll: HMAC-SHA256 under both entropies over
    // "matchId:nonce:counter", bytes of 252 and above skipped.
    std::vector<int> derive(const std::string& match_id, std::uint64_t nonce, const std::vector<unsigned char>& key,
                            std::size_t count) {
        std::vector<int> faces;
        const std::string prefix = match_id + ":" + std::to_string(nonce) + ":";
        for (std::uint64_t counter = 0; faces.size() < count; ++counter) {
            std::string text = prefix + std::to_string(counter);
            unsigned char block[EVP_MAX_MD_SIZE];
            std::size_t n = 0;
            if (EVP_MAC_init(m_mac_ctx, key.data(), key.size(), nullptr) != 1 ||
                EVP_MAC_update(m_mac_ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
                EVP_MAC_final(m_mac_ctx, block, &n, sizeof block) != 1)
                throw std::runtime_error("HMAC-SHA256 failed");
            for (std::size_t i = 0; i < n && faces.size() < count; ++i)
                if (block[i] < 252) faces.push_back(block[i] % 6 + 1);
        }
        return faces;
    }

private:
    EVP_MD* m_sha256;
    EVP_MD_CTX* m_md_ctx;
    EVP_MAC* m_hmac;
    EVP_MAC_CTX* m_mac_ctx;
};

const Json& field(const Json& o, const char* key, const std::string& where) {
    if (!o.is_object() || !o.contains(key)) throw Unreadable(where + " has no '" + key + "'");
    return o.at(key);
}

std::string text_field(const Json& o, const char* key, const std::string& where) {
    const Json& v = field(o, key, where);
    if (!v.is_string()) throw Unreadable(where + "'s '" + key + "' is not a text");
    return v.get<std::string>();
}

struct Roll {
    std::uint64_t nonce;
    std::vector<int> dice;
};

struct Checked {
    std::string match_id;
    std::vector<Roll> rolls;
    std::vector<std::string> failures;
    std::string unfinished;  // a note on the roll that never completed
};

Checked check(const std::string& path) {
    // Read in one piece: a record of ten thousand rolls is megabytes, and a
    // stream copy of it grows and copies its buffer again and again.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw Unreadable("cannot read " + path);
    std::string text(static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
    in.seekg(0);
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) throw Unreadable("cannot read " + path);
    Json doc;
    try {
        doc = br::parse_bounded<Json>(text);
    } catch (const std::exception& e) {
        throw Unreadable(path + " is not JSON: " + e.what());
    }
    if (!doc.is_object()) throw Unreadable(path + " is not a dice record");
    Checked out;
    Hasher hasher;
    std::string scheme = text_field(doc, "scheme", "the record");
    if (scheme != kScheme) throw Unreadable("unknown scheme '" + scheme + "' (this checks " + kScheme + ")");
    out.match_id = text_field(doc, "matchId", "the record");
    if (!std::regex_match(out.match_id, std::regex("^[A-Za-z0-9-]+$")))
        throw Unreadable("the match id '" + out.match_id + "' is not letters, digits and '-'");
    const Json& per = field(doc, "dicePerRoll", "the record");
    if (!per.is_number_unsigned() || per.get<std::uint64_t>() == 0 || per.get<std::uint64_t>() > 64)
        throw Unreadable("'dicePerRoll' is not a positive whole number");
    std::size_t dice_per_roll = per.get<std::size_t>();
    const Json& rolls = field(doc, "rolls", "the record");
    if (!rolls.is_array()) throw Unreadable("'rolls' is not a list");
    for (std::size_t i = 0; i < rolls.size(); ++i) {
        const Json& r = rolls[i];
        std::string where = "roll " + std::to_string(i);
        const Json& nonce_v = field(r, "nonce", where);
        if (!nonce_v.is_number_unsigned()) throw Unreadable(where + "'s 'nonce' is not a whole number");
        std::uint64_t nonce = nonce_v.get<std::uint64_t>();
        where = "roll " + std::to_string(nonce);
        const Json& commitments = field(r, "commitments", where);
        const Json& entropy = field(r, "entropy", where);
        std::vector<unsigned char> key;
        std::vector<std::string> wrong;
        for (const char* seat : {"one", "two"}) {
            std::string e = text_field(entropy, seat, where + "'s entropy");
            std::string c = text_field(commitments, seat, where + "'s commitments");
            auto bytes = from_hex(e, where + "'s entropy of seat " + seat);
            key.insert(key.end(), bytes.begin(), bytes.end());
            std::string joined = kScheme + ":" + out.match_id + ":" + std::to_string(nonce) + ":" + seat + ":" + e;
            if (hasher.sha256_hex(joined) != c)
                wrong.push_back(std::string("seat ") + seat + "'s commitment does not match");
        }
        const Json& dice_v = field(r, "dice", where);
        if (!dice_v.is_array()) throw Unreadable(where + "'s 'dice' is not a list");
        std::vector<int> recorded;
        for (const Json& d : dice_v) {
            if (!d.is_number_integer()) throw Unreadable(where + "'s 'dice' holds something other than faces");
            recorded.push_back(d.get<int>());
        }
        std::vector<int> derived = hasher.derive(out.match_id, nonce, key, dice_per_roll);
        if (derived != recorded) wrong.push_back("its dice are not the ones its entropies give");
        for (const auto& w : wrong) out.failures.push_back("roll " + std::to_string(nonce) + ": " + w);
        out.rolls.push_back({nonce, recorded});
    }
    if (doc.contains("unfinished")) {
        const Json& u = doc["unfinished"];
        const Json& n = field(u, "nonce", "the unfinished roll");
        if (!n.is_number_unsigned()) throw Unreadable("the unfinished roll's 'nonce' is not a whole number");
        // Only a roll both seats sealed can be said to be abandoned, and only
        // by the seat that saw the other's secret and kept its own.
        auto holds = [&](const char* key, const char* seat) {
            return u.contains(key) && u[key].is_object() && u[key].contains(seat);
        };
        std::vector<std::string> silent;
        if (holds("commitments", "one") && holds("commitments", "two"))
            for (const char* seat : {"one", "two"})
                if (!holds("entropy", seat)) silent.push_back(std::string("Seat ") + seat);
        if (silent.size() == 1)
            out.unfinished = "roll " + std::to_string(n.get<std::uint64_t>()) + ": " + silent[0] +
                             " sealed the last roll and never opened it — the match ended mid-roll. Whoever opens "
                             "second sees the dice first, which is why this is recorded rather than prevented.";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: dice-check RECORD.json [OTHER.json]\n";
        return 2;
    }
    std::vector<Checked> records;
    for (int i = 1; i < argc; ++i) {
        try {
            records.push_back(check(argv[i]));
        } catch (const Unreadable& e) {
            std::cerr << argv[i] << ": cannot be checked: " << e.what() << "\n";
            return 2;
        }
    }
    bool ok = true;
    for (int i = 0; i < static_cast<int>(records.size()); ++i) {
        const Checked& c = records[i];
        for (const auto& f : c.failures) std::cout << argv[i + 1] << ": " << f << "\n";
        if (!c.unfinished.empty()) std::cout << argv[i + 1] << ": " << c.unfinished << "\n";
        if (c.failures.empty())
            std::cout << argv[i + 1] << ": every one of these " << c.rolls.size() << " rolls checks out\n";
        ok = ok && c.failures.empty();
    }
    if (records.size() == 2) {
        const Checked &a = records[0], &b = records[1];
        bool agree = a.match_id == b.match_id && a.rolls.size() == b.rolls.size();
        if (a.match_id != b.match_id) std::cout << "the two records are of different matches\n";
        for (std::size_t i = 0; i < std::min(a.rolls.size(), b.rolls.size()); ++i)
            if (a.rolls[i].nonce != b.rolls[i].nonce || a.rolls[i].dice != b.rolls[i].dice) {
                std::cout << "the two records disagree at roll " << a.rolls[i].nonce << "\n";
                agree = false;
            }
        if (a.rolls.size() != b.rolls.size())
            std::cout << "one record holds " << a.rolls.size() << " rolls, the other " << b.rolls.size() << "\n";
        if (agree) std::cout << "the two records agree roll by roll\n";
        ok = ok && agree;
    }
    return ok ? 0 : 1;
}
