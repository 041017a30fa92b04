// The long sections of a save as the columns match_save_sections reads.
#include "column_literals.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace br::store_commands {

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

namespace {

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

bool plain_time(const Json& v) {
    if (!v.is_string()) return v.is_null();
    return v.get_ref<const std::string&>().find_first_not_of("0123456789-:.+ TZtz") == std::string::npos;
}

}  // namespace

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

std::string_view column_element(const SectionColumns& c, std::size_t f, std::size_t r) {
    const std::string& column = c.columns[f];
    std::size_t start = c.starts[f][r];
    std::size_t end = r + 1 < c.games.size() ? c.starts[f][r + 1] - 1 : column.size();
    return {column.data() + start, end - start};
}

bool names_only_turns_of(const SectionColumns& rows, const SectionColumns& turns) {
    if (rows.columns.size() < 2 || turns.columns.size() < 2) return false;
    auto key = [](const SectionColumns& c, std::size_t r) -> std::optional<std::string> {
        auto game = column_element(c, 0, r), turn = column_element(c, 1, r);
        if (game == "NULL" || turn == "NULL") return std::nullopt;
        // No element holds a NUL (append_element refuses one), so it parts the two.
        std::string k(game);
        k += '\0';
        k += turn;
        return k;
    };
    std::unordered_set<std::string> named;
    named.reserve(turns.games.size());
    for (std::size_t r = 0; r < turns.games.size(); ++r)
        if (auto k = key(turns, r)) named.insert(std::move(*k));
    for (std::size_t r = 0; r < rows.games.size(); ++r) {
        auto k = key(rows, r);
        if (!k || !named.count(*k)) return false;
    }
    return true;
}

namespace {

void append_copy_text(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

}  // namespace

std::string copy_field(const std::string& text) {
    std::string out;
    append_copy_text(out, text);
    return out;
}

std::string copy_rows(const SectionColumns& c, const std::string& lead,
                      const std::map<std::size_t, std::string>& null_as) {
    std::size_t size = 0;
    for (const auto& column : c.columns) size += column.size();
    std::string out;
    out.reserve(size + c.games.size() * (lead.size() + c.columns.size() + 1));
    std::string text;
    for (std::size_t r = 0; r < c.games.size(); ++r) {
        out += lead;
        for (std::size_t f = 0; f < c.columns.size(); ++f) {
            std::string_view element = column_element(c, f, r);
            out += '\t';
            if (element == "NULL") {
                auto given = null_as.find(f);
                out += given != null_as.end() ? given->second : "\\N";
            } else if (!element.empty() && element.front() == '"') {
                // The literal's quoting undone: a backslash stands before the character it keeps.
                text.clear();
                for (std::size_t i = 1; i + 1 < element.size(); ++i) {
                    if (element[i] == '\\') ++i;
                    text += element[i];
                }
                append_copy_text(out, text);
            } else {
                out += element;  // a number or a flag
            }
        }
        out += '\n';
    }
    return out;
}

std::string text_array(const std::vector<std::string>& items) {
    std::string literal = "{";
    for (const auto& item : items) {
        if (literal.size() > 1) literal += ',';
        literal += item;
    }
    return literal + "}";
}

}  // namespace br::store_commands
