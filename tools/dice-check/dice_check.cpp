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
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::string kScheme = "quorvantel.mutual-roll.v1";

struct Unreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether `hex` spells exactly these bytes in lower-case hexadecimal.
bool spells(const std::string& hex, const unsigned char* bytes, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    if (hex.size() != 2 * n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (hex[2 * i] != digits[bytes[i] >> 4] || hex[2 * i + 1] != digits[bytes[i] & 15]) return false;
    return true;
}

// Appends the bytes `hex` spells to `out`; `where` and `what` name it in a refusal.
void append_hex(const std::string& hex, std::vector<unsigned char>& out, const std::string& where, const char* what) {
    if (hex.size() % 2 != 0) throw Unreadable(where + what + " has an odd number of hexadecimal digits");
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto digit = [&](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            throw Unreadable(where + what + " is not lower-case hexadecimal near position " + std::to_string(i));
        };
        out.push_back(static_cast<unsigned char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    }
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

    // Whether the SHA-256 of `text` is `hex`, in lower-case hexadecimal.
    bool sha256_is(const std::string& text, const std::string& hex) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_DigestInit_ex(m_md_ctx, m_sha256, nullptr) != 1 ||
            EVP_DigestUpdate(m_md_ctx, text.data(), text.size()) != 1 || EVP_DigestFinal_ex(m_md_ctx, digest, &n) != 1)
            throw std::runtime_error("SHA-256 failed");
        return spells(hex, digest, n);
    }

    // The faces of one roll into `faces`: HMAC-SHA256 under both entropies
    // over "matchId:nonce:counter", bytes of 252 and above skipped. The
    // buffers are the caller's, kept from roll to roll.
    void derive(const std::string& match_id, std::uint64_t nonce, const std::vector<unsigned char>& key,
                std::size_t count, std::vector<int>& faces) {
        faces.clear();
        std::string& text = m_text;
        text.assign(match_id).append(":").append(std::to_string(nonce)).append(":");
        const std::size_t prefix = text.size();
        for (std::uint64_t counter = 0; faces.size() < count; ++counter) {
            text.resize(prefix);
            text.append(std::to_string(counter));
            unsigned char block[EVP_MAX_MD_SIZE];
            std::size_t n = 0;
            if (EVP_MAC_init(m_mac_ctx, key.data(), key.size(), nullptr) != 1 ||
                EVP_MAC_update(m_mac_ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
                EVP_MAC_final(m_mac_ctx, block, &n, sizeof block) != 1)
                throw std::runtime_error("HMAC-SHA256 failed");
            for (std::size_t i = 0; i < n && faces.size() < count; ++i)
                if (block[i] < 252) faces.push_back(block[i] % 6 + 1);
        }
    }

private:
    EVP_MD* m_sha256;
    EVP_MD_CTX* m_md_ctx;
    EVP_MAC* m_hmac;
    EVP_MAC_CTX* m_mac_ctx;
    std::string m_text;
};

// The record read straight into the few fields the check looks at: a
// document tree of ten thousand rolls is mostly allocation, and the tree is
// only ever walked once. Every other key is skipped; a key given twice keeps
// its last value, as a document tree would.
struct Value {
    enum Kind { Missing, Text, Unsigned, Integer, Other } kind = Missing;
    std::string text;
    std::uint64_t number = 0;
};

struct Seats {  // `commitments` or `entropy`: seat → value
    bool present = false;
    bool object = false;
    Value one, two;
};

struct Faces {
    bool present = false;
    bool list = false;
    bool faces = true;  // every element a whole number
    std::vector<int> dice;
};

struct RawRoll {
    bool object = false;
    Value nonce;
    Seats commitments, entropy;
    Faces dice;
};

struct Record {
    bool object = false;
    Value scheme, match_id, dice_per_roll;
    bool rolls_present = false;
    bool rolls_list = false;
    std::deque<RawRoll> rolls;  // grows without moving the rolls already read
    bool unfinished_present = false;
    RawRoll unfinished;  // the roll that never completed; only its seals are looked at
};

class RecordReader {
public:
    explicit RecordReader(Record& out) : m_out(out) {}

    bool null() { return put(Value{Value::Other, {}, 0}); }
    bool boolean(bool) { return put(Value{Value::Other, {}, 0}); }
    bool number_integer(std::int64_t v) { return put(Value{Value::Integer, {}, static_cast<std::uint64_t>(v)}); }
    bool number_unsigned(std::uint64_t v) { return put(Value{Value::Unsigned, {}, v}); }
    bool number_float(double, const std::string&) { return put(Value{Value::Other, {}, 0}); }
    // Copied, not moved: the parser reuses its buffer, which a move would
    // leave to grow again one character at a time for every text.
    bool string(std::string& v) { return put(Value{Value::Text, v, 0}); }
    bool binary(nlohmann::json::binary_t&) { return put(Value{Value::Other, {}, 0}); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k) {
        m_frames.back().key.assign(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        throw std::runtime_error(e.what());
    }

private:
    enum class At { Skipped, Doc, Rolls, Roll, Seats, Dice };
    struct Frame {
        At at;
        void* node;
        std::string key;
    };
    // Where the value under the current key or element goes; all null when nowhere.
    struct Slot {
        Value* value = nullptr;
        Seats* seats = nullptr;
        Faces* faces = nullptr;
        bool rolls = false;
        bool unfinished = false;
    };

    Slot slot() {
        Slot s;
        if (m_frames.empty()) return s;
        Frame& f = m_frames.back();
        const std::string& k = f.key;
        switch (f.at) {
            case At::Doc:
                if (k == "scheme")
                    s.value = &m_out.scheme;
                else if (k == "matchId")
                    s.value = &m_out.match_id;
                else if (k == "dicePerRoll")
                    s.value = &m_out.dice_per_roll;
                else if (k == "rolls")
                    s.rolls = true;
                else if (k == "unfinished")
                    s.unfinished = true;
                break;
            case At::Roll: {
                auto* r = static_cast<RawRoll*>(f.node);
                if (k == "nonce")
                    s.value = &r->nonce;
                else if (k == "commitments")
                    s.seats = &r->commitments;
                else if (k == "entropy")
                    s.seats = &r->entropy;
                else if (k == "dice")
                    s.faces = &r->dice;
                break;
            }
            case At::Seats: {
                auto* seats = static_cast<Seats*>(f.node);
                if (k == "one")
                    s.value = &seats->one;
                else if (k == "two")
                    s.value = &seats->two;
                break;
            }
            default: break;
        }
        return s;
    }

    // Sets what the current key or element names to a value, or to a
    // container of the kind given; returns the frame a container opens.
    Frame place(Value v, std::optional<bool> container_is_object) {
        Frame skipped{At::Skipped, nullptr, {}};
        if (m_frames.empty()) {
            m_out.object = container_is_object.value_or(false);
            return m_out.object ? Frame{At::Doc, nullptr, {}} : skipped;
        }
        const bool object = container_is_object.value_or(false);
        const bool list = container_is_object.has_value() && !object;
        switch (m_frames.back().at) {
            case At::Rolls:
                m_out.rolls.push_back(RawRoll{object, {}, {}, {}, {}});
                return object ? Frame{At::Roll, &m_out.rolls.back(), {}} : skipped;
            case At::Dice: {
                auto* f = static_cast<Faces*>(m_frames.back().node);
                if (v.kind == Value::Unsigned || v.kind == Value::Integer)
                    f->dice.push_back(static_cast<int>(static_cast<std::int64_t>(v.number)));
                else
                    f->faces = false;
                return skipped;
            }
            default: break;
        }
        Slot s = slot();
        if (s.value) *s.value = container_is_object ? Value{Value::Other, {}, 0} : std::move(v);
        if (s.seats) {
            *s.seats = Seats{true, object, {}, {}};
            if (object) return Frame{At::Seats, s.seats, {}};
        }
        if (s.faces) {
            *s.faces = Faces{true, list, true, {}};
            if (list) return Frame{At::Dice, s.faces, {}};
        }
        if (s.rolls) {
            m_out.rolls_present = true;
            m_out.rolls_list = list;
            m_out.rolls.clear();
            if (list) return Frame{At::Rolls, nullptr, {}};
        }
        if (s.unfinished) {
            m_out.unfinished_present = true;
            m_out.unfinished = RawRoll{object, {}, {}, {}, {}};
            if (object) return Frame{At::Roll, &m_out.unfinished, {}};
        }
        return skipped;
    }

    bool put(Value v) {
        place(std::move(v), std::nullopt);
        return true;
    }
    bool open(bool object) {
        // The same limit as every other outside document, checked before the
        // container is entered.
        if (static_cast<int>(m_frames.size()) >= br::kMaxJsonDepth) throw br::JsonTooDeep();
        m_frames.push_back(place(Value{}, object));
        return true;
    }
    bool close() {
        m_frames.pop_back();
        return true;
    }

    Record& m_out;
    std::vector<Frame> m_frames;
};

// `where` and `what` name the place of the value in a refusal ("roll 7", "'s entropy").
const std::string& text_of(const Value& v, const char* key, const std::string& where, const char* what = "") {
    if (v.kind == Value::Missing) throw Unreadable(where + what + " has no '" + key + "'");
    if (v.kind != Value::Text) throw Unreadable(where + what + "'s '" + key + "' is not a text");
    return v.text;
}

const Value& seat_of(const Seats& s, const char* seat) { return std::string_view(seat) == "one" ? s.one : s.two; }

void require(bool present, const char* key, const std::string& where) {
    if (!present) throw Unreadable(where + " has no '" + key + "'");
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
    // Parsed as it is read, through a buffer of its own: a record of ten
    // thousand rolls is megabytes, and no copy of the whole text is needed.
    std::vector<char> buffer(1 << 16);
    std::ifstream in;
    in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    in.open(path, std::ios::binary);
    if (!in) throw Unreadable("cannot read " + path);
    Record doc;
    try {
        RecordReader reader(doc);
        nlohmann::json::sax_parse(in, &reader);
    } catch (const std::ios_base::failure&) {  // a directory, say
        throw Unreadable("cannot read " + path);
    } catch (const std::exception& e) {
        throw Unreadable(path + " is not JSON: " + e.what());
    }
    if (in.bad()) throw Unreadable("cannot read " + path);
    if (!doc.object) throw Unreadable(path + " is not a dice record");
    Checked out;
    Hasher hasher;
    std::string scheme = text_of(doc.scheme, "scheme", "the record");
    if (scheme != kScheme) throw Unreadable("unknown scheme '" + scheme + "' (this checks " + kScheme + ")");
    out.match_id = text_of(doc.match_id, "matchId", "the record");
    if (!std::regex_match(out.match_id, std::regex("^[A-Za-z0-9-]+$")))
        throw Unreadable("the match id '" + out.match_id + "' is not letters, digits and '-'");
    const Value& per = doc.dice_per_roll;
    require(per.kind != Value::Missing, "dicePerRoll", "the record");
    if (per.kind != Value::Unsigned || per.number == 0 || per.number > 64)
        throw Unreadable("'dicePerRoll' is not a positive whole number");
    auto dice_per_roll = static_cast<std::size_t>(per.number);
    require(doc.rolls_present, "rolls", "the record");
    if (!doc.rolls_list) throw Unreadable("'rolls' is not a list");
    out.rolls.reserve(doc.rolls.size());
    // Kept from roll to roll: ten thousand rolls would otherwise allocate
    // each of these several times.
    std::vector<unsigned char> key;
    std::vector<std::string> wrong;
    std::string joined;
    std::vector<int> derived;
    const std::string head = kScheme + ":" + out.match_id + ":";
    for (std::size_t i = 0; i < doc.rolls.size(); ++i) {
        const RawRoll& r = doc.rolls[i];
        std::string where = "roll " + std::to_string(i);
        require(r.nonce.kind != Value::Missing, "nonce", where);
        if (r.nonce.kind != Value::Unsigned) throw Unreadable(where + "'s 'nonce' is not a whole number");
        std::uint64_t nonce = r.nonce.number;
        where = "roll " + std::to_string(nonce);
        require(r.commitments.present, "commitments", where);
        require(r.entropy.present, "entropy", where);
        key.clear();
        wrong.clear();
        for (const char* seat : {"one", "two"}) {
            const std::string& e = text_of(seat_of(r.entropy, seat), seat, where, "'s entropy");
            const std::string& c = text_of(seat_of(r.commitments, seat), seat, where, "'s commitments");
            append_hex(e, key, where,
                       std::string_view(seat) == "one" ? "'s entropy of seat one" : "'s entropy of seat two");
            joined.assign(head).append(std::to_string(nonce)).append(":").append(seat).append(":").append(e);
            if (!hasher.sha256_is(joined, c))
                wrong.push_back(std::string("seat ") + seat + "'s commitment does not match");
        }
        require(r.dice.present, "dice", where);
        if (!r.dice.list) throw Unreadable(where + "'s 'dice' is not a list");
        if (!r.dice.faces) throw Unreadable(where + "'s 'dice' holds something other than faces");
        hasher.derive(out.match_id, nonce, key, dice_per_roll, derived);
        if (derived != r.dice.dice) wrong.push_back("its dice are not the ones its entropies give");
        for (const auto& w : wrong) out.failures.push_back("roll " + std::to_string(nonce) + ": " + w);
        out.rolls.push_back({nonce, r.dice.dice});
    }
    if (const RawRoll& u = doc.unfinished; doc.unfinished_present) {
        require(u.nonce.kind != Value::Missing, "nonce", "the unfinished roll");
        if (u.nonce.kind != Value::Unsigned) throw Unreadable("the unfinished roll's 'nonce' is not a whole number");
        // Only a roll both seats sealed can be said to be abandoned, and only
        // by the seat that saw the other's secret and kept its own.
        auto holds = [](const Seats& s, const char* seat) {
            return s.object && seat_of(s, seat).kind != Value::Missing;
        };
        std::vector<std::string> silent;
        if (holds(u.commitments, "one") && holds(u.commitments, "two"))
            for (const char* seat : {"one", "two"})
                if (!holds(u.entropy, seat)) silent.push_back(std::string("Seat ") + seat);
        if (silent.size() == 1)
            out.unfinished = "roll " + std::to_string(u.nonce.number) + ": " + silent[0] +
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
