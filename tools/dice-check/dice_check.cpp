// dice-check: recomputes every commitment and every die of an exported dice
// record, so that anybody can check a match played over the link without
// trusting either machine. Given both players' exports it also says whether
// they agree roll by roll.
//
//   dice-check RECORD.json [OTHER.json]
//
// Exit status: 0 every roll verifies (and the two agree), 1 a roll fails or
// the two disagree, 2 a record cannot be read.
//
// A record is read one way only, so it is refused (status 2) unless:
// - it is JSON nesting at most 128 levels, and no object in it, anywhere,
//   gives a key twice;
// - `scheme` is "quorvantel.mutual-roll.v1", `commitmentHash` "SHA-256" and
//   `rollHmac` "HMAC-SHA256", each present and a text;
// - `matchId` is one or more ASCII letters, digits and '-';
// - `dicePerRoll` is a whole number from 1 to 64;
// - every nonce is a whole number from 0 to 9007199254740991, the roll at
//   position i of `rolls` has nonce i, and an `unfinished` roll has the
//   nonce after the last complete one;
// - every face in `dice` is a whole number from 1 to 6 (1.0 is not one).
// The page's own check of a record refuses the same records.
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
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

const std::string kScheme = "quorvantel.mutual-roll.v1";
// The algorithms every record of the scheme declares; a record naming others
// is not one this checks, whatever its digests say.
const std::string kCommitmentHash = "SHA-256";
const std::string kRollHmac = "HMAC-SHA256";
// The largest nonce: the largest whole number a JSON number holds exactly.
constexpr std::uint64_t kMaxNonce = 9007199254740991;

struct Unreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A text of the record as a refusal quotes it: at most 60 characters.
std::string excerpt(const std::string& text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++characters > 60)
            return "'" + text.substr(0, i) + "…'";
    return "'" + text + "'";
}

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
// only ever walked once. Every other key is skipped. A key given twice in one
// object, anywhere in the document, refuses the record: readers that keep the
// first value and readers that keep the last would otherwise see two records.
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
    Value scheme, commitment_hash, roll_hmac, match_id, dice_per_roll;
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
        if (!m_frames.back().keys.insert(k))
            throw Unreadable("the key " + excerpt(k) + " is given twice in " + where() +
                             "; a record gives each key once");
        m_frames.back().key.assign(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        throw std::runtime_error(e.what());
    }

private:
    enum class At { Skipped, Doc, Rolls, Roll, Seats, Dice };
    // The keys of one object so far: a short list, searched in turn, until an
    // object holds so many that a set pays.
    class Keys {
    public:
        bool insert(const std::string& k) {
            if (!m_many.empty()) return m_many.insert(k).second;
            if (std::find(m_few.begin(), m_few.end(), k) != m_few.end()) return false;
            m_few.push_back(k);
            if (m_few.size() > 16) m_many.insert(m_few.begin(), m_few.end());
            return true;
        }

    private:
        std::vector<std::string> m_few;
        std::unordered_set<std::string> m_many;
    };
    struct Frame {
        Frame(At a, void* n) : at(a), node(n) {}
        At at;
        void* node;
        std::string key;
        bool object = false;
        std::size_t elements = 0;  // of a list, so far
        Keys keys;
    };
    // Where the value under the current key or element goes; all null when nowhere.
    struct Slot {
        Value* value = nullptr;
        Seats* seats = nullptr;
        Faces* faces = nullptr;
        bool rolls = false;
        bool unfinished = false;
    };

    // The object being read, as a path from the record ("rolls[3].entropy").
    std::string where() const {
        std::string path;
        for (std::size_t i = 0; i + 1 < m_frames.size(); ++i) {
            const Frame& f = m_frames[i];
            if (f.object)
                path += (path.empty() ? "" : ".") + f.key;
            else
                path += "[" + std::to_string(f.elements - 1) + "]";
        }
        return path.empty() ? "the record" : path;
    }

    Slot slot() {
        Slot s;
        if (m_frames.empty()) return s;
        Frame& f = m_frames.back();
        const std::string& k = f.key;
        switch (f.at) {
            case At::Doc:
                if (k == "scheme")
                    s.value = &m_out.scheme;
                else if (k == "commitmentHash")
                    s.value = &m_out.commitment_hash;
                else if (k == "rollHmac")
                    s.value = &m_out.roll_hmac;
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
        Frame skipped{At::Skipped, nullptr};
        if (m_frames.empty()) {
            m_out.object = container_is_object.value_or(false);
            return m_out.object ? Frame{At::Doc, nullptr} : skipped;
        }
        const bool object = container_is_object.value_or(false);
        const bool list = container_is_object.has_value() && !object;
        Frame& parent = m_frames.back();
        if (!parent.object) ++parent.elements;
        switch (parent.at) {
            case At::Rolls:
                m_out.rolls.push_back(RawRoll{object, {}, {}, {}, {}});
                return object ? Frame{At::Roll, &m_out.rolls.back()} : skipped;
            case At::Dice: {
                // A face is a whole number from 1 to 6, and nothing else:
                // a 5 plus 2^32 is not a 5.
                auto* f = static_cast<Faces*>(parent.node);
                if (v.kind == Value::Unsigned && v.number >= 1 && v.number <= 6)
                    f->dice.push_back(static_cast<int>(v.number));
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
            if (object) return Frame{At::Seats, s.seats};
        }
        if (s.faces) {
            *s.faces = Faces{true, list, true, {}};
            if (list) return Frame{At::Dice, s.faces};
        }
        if (s.rolls) {
            m_out.rolls_present = true;
            m_out.rolls_list = list;
            m_out.rolls.clear();
            if (list) return Frame{At::Rolls, nullptr};
        }
        if (s.unfinished) {
            m_out.unfinished_present = true;
            m_out.unfinished = RawRoll{object, {}, {}, {}, {}};
            if (object) return Frame{At::Roll, &m_out.unfinished};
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
        Frame f = place(Value{}, object);
        f.object = object;
        m_frames.push_back(std::move(f));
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

// Letters, digits and '-', one or more: the ':' that joins the hashed texts
// cannot occur in it. A plain scan, whatever the length.
bool is_match_id(const std::string& id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// The nonce of a roll: a whole number from 0 to kMaxNonce.
std::uint64_t nonce_of(const Value& v, const std::string& where) {
    require(v.kind != Value::Missing, "nonce", where);
    if (v.kind != Value::Unsigned || v.number > kMaxNonce)
        throw Unreadable(where + "'s 'nonce' is not a whole number from 0 to " + std::to_string(kMaxNonce));
    return v.number;
}

// The algorithm the record declares under `key`, which must be `expected`.
void declares(const Value& v, const char* key, const std::string& expected) {
    const std::string& named = text_of(v, key, "the record");
    if (named != expected)
        throw Unreadable(std::string("the record declares ") + key + " " + excerpt(named) + " (this checks " +
                         expected + ")");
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
    } catch (const Unreadable&) {
        throw;
    } catch (const std::exception& e) {
        throw Unreadable(path + " is not JSON: " + e.what());
    }
    if (in.bad()) throw Unreadable("cannot read " + path);
    if (!doc.object) throw Unreadable(path + " is not a dice record");
    Checked out;
    Hasher hasher;
    std::string scheme = text_of(doc.scheme, "scheme", "the record");
    if (scheme != kScheme) throw Unreadable("unknown scheme " + excerpt(scheme) + " (this checks " + kScheme + ")");
    declares(doc.commitment_hash, "commitmentHash", kCommitmentHash);
    declares(doc.roll_hmac, "rollHmac", kRollHmac);
    out.match_id = text_of(doc.match_id, "matchId", "the record");
    if (!is_match_id(out.match_id))
        throw Unreadable("the match id " + excerpt(out.match_id) + " is not letters, digits and '-'");
    const Value& per = doc.dice_per_roll;
    require(per.kind != Value::Missing, "dicePerRoll", "the record");
    if (per.kind != Value::Unsigned || per.number == 0 || per.number > 64)
        throw Unreadable("'dicePerRoll' is not a whole number from 1 to 64");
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
        std::uint64_t nonce = nonce_of(r.nonce, where);
        // A match numbers its rolls 0, 1, 2, … as it asks for them: a roll
        // replayed, repeated, moved or left out shows in the numbering.
        if (nonce != i)
            throw Unreadable("rolls[" + std::to_string(i) + "] has nonce " + std::to_string(nonce) +
                             ": the rolls of a record are numbered 0, 1, 2, … in order");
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
        if (!r.dice.faces) throw Unreadable(where + "'s 'dice' holds something other than faces from 1 to 6");
        hasher.derive(out.match_id, nonce, key, dice_per_roll, derived);
        if (derived != r.dice.dice) wrong.push_back("its dice are not the ones its entropies give");
        for (const auto& w : wrong) out.failures.push_back("roll " + std::to_string(nonce) + ": " + w);
        out.rolls.push_back({nonce, r.dice.dice});
    }
    if (const RawRoll& u = doc.unfinished; doc.unfinished_present) {
        std::uint64_t nonce = nonce_of(u.nonce, "the unfinished roll");
        if (nonce != doc.rolls.size())
            throw Unreadable("the unfinished roll has nonce " + std::to_string(nonce) +
                             ": it can only be the roll after the complete ones, " + std::to_string(doc.rolls.size()));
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
            out.unfinished = "roll " + std::to_string(nonce) + ": " + silent[0] +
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
