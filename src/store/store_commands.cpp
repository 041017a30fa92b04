// The match and position commands: each a thin wrapper over one SQL function
// of the schema, with the page's arguments passed as statement parameters.
#include "store_commands.hpp"
#include "store.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string_view>

namespace br {

namespace {

// The host keeps one library, owned by the nil user.
const char* const kLocalOwnerId = "00000000-0000-0000-0000-000000000000";
const int kMatchListTake = 200;

std::shared_ptr<Store> store_of(App& app, const Args& a) { return app.state<Store>("store", a.command()); }

// Texts reach the server as C strings, which would end at a NUL: refuse one
// rather than store the part before it.
std::string text_arg(const Args& a, const std::string& key, std::string value) {
    if (value.find('\0') != std::string::npos)
        throw Failure(a.invalid(key, "the text holds a NUL character, which the store cannot keep"));
    return value;
}
std::string text_arg(const Args& a, const std::string& key) { return text_arg(a, key, a.get<std::string>(key)); }

// The server reads "infinity" as a time, which no save happened at.
bool is_infinite_time(const Json& v) {
    if (!v.is_string()) return false;
    std::string t;
    for (char c : v.get<std::string>())
        if (!std::isspace(static_cast<unsigned char>(c)))
            t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t == "infinity" || t == "+infinity" || t == "-infinity";
}

std::optional<double> number_in(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    try {
        std::size_t used = 0;
        double d = std::stod(v.get<std::string>(), &used);
        return used == v.get<std::string>().size() ? std::optional<double>(d) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What no match can hold is refused before anything is written, naming the
// field: a negative length, score or result, and a time at infinity.
void check_match_document(const Args& a, const Json& doc) {
    if (!doc.is_object()) return;
    auto refuse = [&](const std::string& where, const std::string& why) {
        throw Failure(a.invalid("doc", where + " " + why));
    };
    auto section = [&](const char* name, auto&& each) {
        auto it = doc.find(name);
        if (it == doc.end() || !it->is_array()) return;
        for (std::size_t i = 0; i < it->size(); ++i)
            if ((*it)[i].is_object()) each(std::string(name) + "[" + std::to_string(i) + "].", (*it)[i]);
    };
    auto not_negative = [&](const std::string& where, const Json& row, std::initializer_list<const char*> fields) {
        for (const char* f : fields) {
            auto it = row.find(f);
            if (it == row.end()) continue;
            auto n = number_in(*it);
            if (n && *n < 0) refuse(where + f, "is " + it->dump() + "; it cannot be negative");
        }
    };
    auto finite_times = [&](const std::string& where, const Json& row, std::initializer_list<const char*> fields) {
        for (const char* f : fields) {
            auto it = row.find(f);
            if (it != row.end() && is_infinite_time(*it)) refuse(where + f, "is " + it->dump() + ", which is no time");
        }
    };
    auto m = doc.find("match");
    if (m != doc.end() && m->is_object()) {
        not_negative("match.", *m, {"length"});
        finite_times("match.", *m, {"created_utc", "started_at", "ended_utc"});
    }
    section("games", [&](const std::string& w, const Json& row) {
        not_negative(w, row, {"score_bottom_before", "score_top_before", "points_won"});
    });
    section("turns", [&](const std::string& w, const Json& row) { finite_times(w, row, {"turn_started_at"}); });
    for (const char* name : {"gameEvals", "matchEvals", "moveHints", "cubeDecisions", "positionEvaluations"})
        section(name, [&](const std::string& w, const Json& row) { finite_times(w, row, {"evaluated_utc"}); });
}

// The long sections a save can send as columns, each with its fields in the
// order match_save_sections reads them.
struct LongSection {
    const char* name;
    std::vector<std::string_view> fields;
    // The field holding a time, which a hash may stand for only when written out.
    std::optional<std::size_t> time_field;
};
const std::array<LongSection, 3>& long_sections() {
    static const std::array<LongSection, 3> sections{{
        {"turns",
         {"game_id",
          "turn_no",
          "player",
          "cube_value_before",
          "cube_owner_before",
          "cube_value_after",
          "cube_owner_after",
          "die1",
          "die2",
          "dice_key",
          "gnubg_position_id",
          "gnubg_position_id_after",
          "pips_bottom_before",
          "pips_top_before",
          "pips_bottom_after",
          "pips_top_after",
          "notation",
          "turn_started_at",
          "turn_duration_ms",
          "gnubg_match_id",
          "is_illegal",
          "video_timestamp_ms",
          "cube_action_id",
          "first_attempt_decision_id",
          "first_attempt_notation",
          "first_attempt_error_millipoints"},
         17},
        {"turnMoves",
         {"game_id", "turn_no", "move_no", "from_point", "to_point", "is_hit", "is_bear_off", "notation"},
         std::nullopt},
        {"turnEvals",
         {"game_id", "turn_no", "chequer_error_millipoints", "cube_error_millipoints", "engine_id", "luck_equity"},
         std::nullopt},
    }};
    return sections;
}

// Writes numbers as dump does, with one serializer for a whole section
// rather than one (and a locale look-up) for every number.
class NumberText {
public:
    void append(std::string& out, const Json& v) {
        m_text.clear();
        m_serializer.dump(v, false, false, 0);
        out += m_text;
    }

private:
    std::string m_text;
    nlohmann::detail::serializer<Json> m_serializer{nlohmann::detail::output_adapter<char>(m_text), ' '};
};

// Appends a field's value as an element of a text array literal, as the text
// json_to_recordset would hand the field's type. False for what it reads
// otherwise (a nested value) or a parameter cannot carry (a NUL): such a
// section goes as json.
bool append_element(std::string& out, const Json& v, NumberText& numbers) {
    switch (v.type()) {
        case Json::value_t::null: out += "NULL"; return true;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: numbers.append(out, v); return true;
        case Json::value_t::number_float:
            // The json text holds what dump writes, null where no number is.
            if (std::isfinite(v.get<double>()))
                numbers.append(out, v);
            else
                out += "NULL";
            return true;
        case Json::value_t::string: {
            const auto& text = v.get_ref<const std::string&>();
            if (text.find('\0') != std::string::npos) return false;
            out += '"';
            for (char c : text) {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            out += '"';
            return true;
        }
        default: return false;
    }
}

// What a save's games hold in the long sections, for their hashes: per game
// id, each record of the game as the elements it sends. Off (no hashes) where
// a record's game is no whole number or a turn's time is one the server may
// read as another each time ("now").
struct GameRecords {
    bool usable = true;
    std::map<std::string, std::string> text;
};

bool plain_time(const Json& v) {
    if (!v.is_string()) return v.is_null();
    return v.get_ref<const std::string&>().find_first_not_of("0123456789-:.+ TZtz") == std::string::npos;
}

// A section's records as match_save_sections' columns, each record's game
// beside them so a save can leave a game's records out.
struct SectionColumns {
    std::vector<std::string> columns;
    // Where each record starts in each column.
    std::vector<std::vector<std::size_t>> starts;
    // Each record's game id as the columns write it; empty without hashes.
    std::vector<std::string> games;
};

// A section's records as columns; none when a record is no object or holds a
// value only json carries as json_to_recordset reads it. Fields a record does
// not name are NULL; names the section does not know are passed over.
std::optional<SectionColumns> section_columns(const Json& rows, const LongSection& section, char tag,
                                              GameRecords& games) {
    const auto& fields = section.fields;
    if (!rows.is_array() || rows.empty()) return std::nullopt;
    SectionColumns out;
    out.columns.resize(fields.size());
    out.starts.resize(fields.size());
    for (auto& s : out.starts) s.reserve(rows.size());
    out.games.reserve(rows.size());
    std::vector<const Json*> values(fields.size());
    // Records mostly name their fields in one order: each place in a record
    // tries the field found at that place in the record before it first.
    std::vector<std::size_t> guess;
    NumberText numbers;
    for (const auto& row : rows) {
        if (!row.is_object()) return std::nullopt;
        std::fill(values.begin(), values.end(), nullptr);
        std::size_t place = 0;
        for (const auto& [key, value] : row.get_ref<const Json::object_t&>()) {
            if (place == guess.size()) guess.push_back(0);
            std::size_t& f = guess[place++];
            if (f >= fields.size() || fields[f] != key) {
                f = static_cast<std::size_t>(std::find(fields.begin(), fields.end(), key) - fields.begin());
                if (f == fields.size()) continue;
            }
            values[f] = &value;
        }
        // The game id is every section's first field.
        std::string* game = nullptr;
        out.games.emplace_back();
        if (games.usable && values[0] && values[0]->is_number_integer() &&
            (!section.time_field || !values[*section.time_field] || plain_time(*values[*section.time_field]))) {
            numbers.append(out.games.back(), *values[0]);
            game = &games.text[out.games.back()];
            *game += tag;
        } else {
            games.usable = false;
        }
        for (std::size_t f = 0; f < fields.size(); ++f) {
            auto& column = out.columns[f];
            if (!column.empty()) column += ',';
            std::size_t start = column.size();
            out.starts[f].push_back(start);
            if (!values[f]) {
                column += "NULL";
            } else if (!append_element(column, *values[f], numbers)) {
                return std::nullopt;
            }
            if (game) {
                *game += ',';
                game->append(column, start);
            }
        }
        if (game) *game += '\n';
    }
    return out;
}

// The two-dimensional array literal of a section's columns without the
// records of the games left out; none when no record is left.
std::optional<std::string> columns_literal(const SectionColumns& c, const std::set<std::string>& left_out) {
    std::vector<bool> kept(c.games.size(), true);
    std::size_t left = c.games.size();
    if (!left_out.empty())
        for (std::size_t r = 0; r < c.games.size(); ++r)
            if (left_out.count(c.games[r])) {
                kept[r] = false;
                --left;
            }
    if (left == 0) return std::nullopt;
    std::size_t size = 2;
    for (const auto& column : c.columns) size += column.size() + 3;
    std::string literal;
    literal.reserve(size);
    literal += '{';
    for (std::size_t f = 0; f < c.columns.size(); ++f) {
        if (f) literal += ',';
        literal += '{';
        if (left == c.games.size()) {
            literal += c.columns[f];
        } else {
            bool first = true;
            for (std::size_t r = 0; r < c.games.size(); ++r) {
                if (!kept[r]) continue;
                std::size_t end = r + 1 < c.games.size() ? c.starts[f][r + 1] - 1 : c.columns[f].size();
                if (!first) literal += ',';
                literal.append(c.columns[f], c.starts[f][r], end - c.starts[f][r]);
                first = false;
            }
        }
        literal += '}';
    }
    literal += '}';
    return literal;
}

// The SHA-256 of each game's records, after the sections' field lists, so a
// change of what the columns mean is a change of every hash.
std::map<std::string, std::string> game_digests(const GameRecords& games) {
    std::string layout;
    for (const auto& section : long_sections()) {
        layout += section.name;
        for (auto f : section.fields) (layout += ' ') += f;
        layout += '\n';
    }
    std::map<std::string, std::string> digests;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    for (const auto& [id, text] : games.text) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
            EVP_DigestUpdate(ctx.get(), layout.data(), layout.size()) != 1 ||
            EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1)
            throw Failure("cannot hash a game of the match");
        static const char* hex = "0123456789abcdef";
        std::string& digest = digests[id];
        for (unsigned int i = 0; i < len; ++i) (digest += hex[md[i] >> 4]) += hex[md[i] & 15];
    }
    return digests;
}

std::string text_array(const std::vector<std::string>& items) {
    std::string literal = "{";
    for (const auto& item : items) {
        if (literal.size() > 1) literal += ',';
        literal += item;
    }
    return literal + "}";
}

// What the server answers when a game the save left out changed after the
// save read its hash: the save is then made again with every game.
const char* const kLeftOutGameChanged = "match_save: a game left out of the save changed after its hash was read";

}  // namespace

void register_store_commands(Dispatcher& d) {
    d.add("list_positions", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto v = store->query_json("SELECT position_list($1)", Json::array({kLocalOwnerId}));
        return v ? *v : Json::array();
    });
    d.add("save_position", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto id = text_arg(a, "id");
        auto name = text_arg(a, "name");
        auto position_id = text_arg(a, "positionId");
        auto match_id = text_arg(a, "matchId");
        auto notes = a.optional<std::string>("notes");
        if (notes) notes = text_arg(a, "notes", *notes);
        auto now = text_arg(a, "now");
        if (is_infinite_time(Json(now))) throw Failure(a.invalid("now", "\"" + now + "\" is no time"));
        store->execute(
            "SELECT position_save($1, $2, $3, $4, $5, $6, $7)",
            Json::array({kLocalOwnerId, id, name, position_id, match_id, notes ? Json(*notes) : Json(nullptr), now}));
        return nullptr;
    });
    d.add("delete_position", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto id = text_arg(a, "id");
        store->execute("SELECT position_delete($1, $2)", Json::array({kLocalOwnerId, id}));
        return nullptr;
    });
    d.add("list_matches", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto v = store->query_json("SELECT match_list($1)", Json::array({kMatchListTake}));
        return v ? *v : Json::array();
    });
    d.add("save_match", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        Json doc = a.any("doc");
        check_match_document(a, doc);
        if (!doc.is_object()) {
            store->execute("SELECT match_save($1::json)", Json::array({doc.dump()}));
            return nullptr;
        }
        // The long sections go apart, so the server never splits the whole
        // document: as columns, which the server reads far faster than records
        // of json, or as json where a section holds what only json says alike.
        // With all of them as columns, the games' hashes let the save leave
        // out the games that a save before this one stored as they are.
        std::vector<std::optional<SectionColumns>> columns;
        Json as_json = Json::array();
        GameRecords games;
        char tag = 'a';
        for (const auto& section : long_sections()) {
            auto it = doc.find(section.name);
            columns.emplace_back();
            if (it != doc.end()) columns.back() = section_columns(*it, section, tag, games);
            ++tag;
            if (columns.back() || it == doc.end() || (it->is_array() && it->empty())) {
                as_json.push_back(nullptr);
            } else {
                games.usable = false;
                as_json.push_back(it->dump());
            }
            if (it != doc.end()) doc.erase(it);
        }
        std::map<std::string, std::string> digests;
        std::set<std::string> stored_alike;
        if (games.usable) {
            digests = game_digests(games);
            auto m = doc.find("match");
            const Json* id = nullptr;
            if (m != doc.end() && m->is_object() && m->contains("id")) id = &(*m)["id"];
            if (id && id->is_string()) {
                try {
                    for (const auto& row :
                         store->execute("SELECT game_id, digest FROM match_game_digests($1)", Json::array({*id}))) {
                        auto d = digests.find(row.value("game_id", ""));
                        if (d != digests.end() && d->second == row.value("digest", "")) stored_alike.insert(d->first);
                    }
                } catch (const Failure&) {
                    // No id the store can read: the save refuses it with the server's text.
                }
            }
        }
        Json head = doc.dump(), digest_games = nullptr, digest_texts = nullptr;
        if (games.usable) {
            std::vector<std::string> ids, texts;
            for (const auto& [game, digest] : digests) {
                ids.push_back(game);
                texts.push_back(digest);
            }
            digest_games = text_array(ids);
            digest_texts = text_array(texts);
        }
        auto save = [&](const std::set<std::string>& left_out) {
            Json params = Json::array({head, as_json[0], as_json[1], as_json[2]});
            for (const auto& c : columns) {
                auto literal = c ? columns_literal(*c, left_out) : std::nullopt;
                params.push_back(literal ? Json(std::move(*literal)) : Json(nullptr));
            }
            params.push_back(digest_games);
            params.push_back(digest_texts);
            params.push_back(left_out.empty() ? Json(nullptr) : Json(text_array({left_out.begin(), left_out.end()})));
            store->execute(
                "SELECT match_save_sections($1::jsonb, $2::json, $3::json, $4::json, $5::text[], $6::text[], "
                "$7::text[], $8::text[], $9::text[], $10::text[])",
                params);
        };
        try {
            save(stored_alike);
        } catch (const Failure& f) {
            if (stored_alike.empty() || std::string(f.what()) != kLeftOutGameChanged) throw;
            save({});
        }
        return nullptr;
    });
    d.add("load_match", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto id = text_arg(a, "id");
        // The document goes to the page as the server wrote it.
        auto v = store->query_text("SELECT match_load($1)", Json::array({id}));
        if (!v) throw Failure("match " + id + " not found");
        return json_text(*v);
    });
    d.add("delete_match", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto id = text_arg(a, "id");
        store->execute("SELECT match_delete($1)", Json::array({id}));
        return nullptr;
    });
}

}  // namespace br
