// The long sections of a save as the columns match_save_sections reads.
#include "column_literals.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

namespace br::store_commands {

// Turns the JSON rows of a save's long sections into per-field text columns, then writes those
// columns as array literals or as PostgreSQL COPY data. section_columns runs first: for each row
// it adds one array-literal element to each column and records where that element starts.
// columns_literal, copy_rows, copy_binary_rows and names_only_turns_of then find single elements
// through those starts, without parsing the JSON again. A GameRecords object is passed through the
// calls for several sections and gathers each game's rows as text, until one row makes it
// unusable. Input that a form can't carry exactly yields nullopt.
const std::array<LongSection, 3>& long_sections() {
    // Field order is a contract: game_id stands first and turn_no second, because the code below
    // reads them by position. The 17 in turns is the index of turn_started_at, counted from 0, so
    // a field added or removed before it must change that number too. Where copy types are listed,
    // they run parallel to the fields.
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
         std::nullopt,
         {CopyType::Smallint, CopyType::Smallint, CopyType::Smallint, CopyType::Smallint, CopyType::Smallint,
          CopyType::Boolean, CopyType::Boolean, CopyType::Text}},
        {"turnEvals",
         {"game_id", "turn_no", "chequer_error_millipoints", "cube_error_millipoints", "engine_id", "luck_equity"},
         std::nullopt,
         {CopyType::Smallint, CopyType::Smallint, CopyType::Integer, CopyType::Integer, CopyType::Smallint,
          CopyType::Numeric}},
    }};
    return sections;
}

namespace {

// Writes numbers as dump does, with one serializer for a whole section
// rather than one (and a locale look-up) for every number.
class NumberText {
public:
    void append(std::string& out, const Json& v) {
        // The serializer appends to m_text, so without this the previous number would stand in
        // front of the new one.
        m_text.clear();
        m_serializer.dump(v, false, false, 0);
        out += m_text;
    }

private:
    // Must be declared before m_serializer, whose output adapter keeps a reference to this string
    // and is built from it. That reference is also why an object of this class can't be copied
    // safely.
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
            // Checked before anything is written, so a refused string leaves the column as it was.
            if (text.find('\0') != std::string::npos) return false;
            out += '"';
            for (char c : text) {
                // Inside a quoted array element, only the quote and the backslash need escaping.
                // Commas, braces and the word NULL lose their special meaning there, so the string
                // NULL becomes "NULL" with quotes and stays distinct from a real null.
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            out += '"';
            return true;
        }
        default: return false;
    }
}

// Accepts null or a string made of digits, date punctuation and the letters T and Z. A word such
// as now, which the server would resolve by the moment it reads it, fails and so makes the game
// records unusable.
bool plain_time(const Json& v) {
    if (!v.is_string()) return v.is_null();
    return v.get_ref<const std::string&>().find_first_not_of("0123456789-:.+ TZtz") == std::string::npos;
}

}  // namespace

// Builds all columns in one pass, with one element per field and row, so every column has the same
// number of elements. Returns nullopt for an empty or non-array section, a row that isn't an
// object, or a value append_element refuses. Text that earlier rows added to games stays there in
// that case.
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
        // Clears the pointers of the row before; otherwise a field missing from this row would
        // repeat the previous row's value instead of becoming NULL.
        std::fill(values.begin(), values.end(), nullptr);
        std::size_t place = 0;
        for (const auto& [key, value] : row.get_ref<const Json::object_t&>()) {
            if (place == guess.size()) guess.push_back(0);
            std::size_t& f = guess[place++];
            // A wrong guess costs one search, and its result becomes the guess for the next row. A
            // name the section doesn't know stores fields.size(), which fails the range check and
            // is searched again each time; the field itself is ignored.
            if (f >= fields.size() || fields[f] != key) {
                f = static_cast<std::size_t>(std::find(fields.begin(), fields.end(), key) - fields.begin());
                if (f == fields.size()) continue;
            }
            values[f] = &value;
        }
        // The game id is every section's first field.
        std::string* game = nullptr;
        // Added for every row, even when no game id can be recorded, so that games[r] and
        // starts[f][r] keep describing the same row. The entry then stays empty.
        out.games.emplace_back();
        // Once usable is false the test fails at its first term, so no later row, in this section
        // or the next one given the same object, is recorded.
        if (games.usable && values[0] && values[0]->is_number_integer() &&
            (!section.time_field || !values[*section.time_field] || plain_time(*values[*section.time_field]))) {
            numbers.append(out.games.back(), *values[0]);
            // The row's record is the tag, then a comma and the element for each field, then a
            // line break. With tag t, a turnMoves row of game 7, turn 3, move 1 begins t,7,3,1.
            game = &games.text[out.games.back()];
            *game += tag;
        } else {
            games.usable = false;
        }
        for (std::size_t f = 0; f < fields.size(); ++f) {
            auto& column = out.columns[f];
            // Even an empty string takes two quotes, so a column is empty only before its first
            // row. The start is taken after the comma, which lets readers end an element one place
            // before the next start.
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

// Writes one two-dimensional array literal with an inner array per field, leaving out the rows
// whose game is in left_out. Returns nullopt when no row remains.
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
        // With nothing left out, the columns are already valid array bodies and are copied whole.
        if (left == c.games.size()) {
            literal += c.columns[f];
        } else {
            bool first = true;
            for (std::size_t r = 0; r < c.games.size(); ++r) {
                if (!kept[r]) continue;
                // The byte before the next start is the separating comma. In a column 7,7,12 the
                // starts are 0, 2 and 4, so row 1 spans from 2 to 3; the last row runs to the
                // column's end.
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

// The view points into the column's own string, so it is valid only while c lives unchanged. The
// element keeps its quotes and backslashes.
std::string_view column_element(const SectionColumns& c, std::size_t f, std::size_t r) {
    const std::string& column = c.columns[f];
    std::size_t start = c.starts[f][r];
    std::size_t end = r + 1 < c.games.size() ? c.starts[f][r + 1] - 1 : column.size();
    return {column.data() + start, end - start};
}

// True when the game and turn of each row in rows also occur in turns. Elements are compared as
// written, so the number 5 and the string "5" don't match, and a null in either place of a row
// gives false. Repeated turns do no harm, since they fall together in the set.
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

// An element of a text array literal written in quotes, its quoting undone:
// a backslash stands before the character it keeps.
void unquote(std::string& text, std::string_view element) {
    text.clear();
    // Starts after the opening quote and stops before the closing one.
    for (std::size_t i = 1; i + 1 < element.size(); ++i) {
        if (element[i] == '\\') ++i;
        text += element[i];
    }
}

// COPY's text form uses tabs and line breaks as separators and the backslash as its escape, so
// these characters must be escaped inside a value.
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

// Escapes one value for the text form, which is the state copy_rows expects its lead to be in.
std::string copy_field(const std::string& text) {
    std::string out;
    append_copy_text(out, text);
    return out;
}

// Writes a line per row: lead, then each field after a tab. Neither lead nor the null_as
// replacements are escaped here, so both must arrive as finished COPY text. A null without a
// replacement becomes \N.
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
                // Array quoting has to come off before COPY escaping goes on. The value a\b is
                // held as "a\\b" in the column, is unquoted to a\b, and leaves as a\\b.
                unquote(text, element);
                append_copy_text(out, text);
            } else {
                out += element;  // a number or a flag
            }
        }
        out += '\n';
    }
    return out;
}

namespace {

// High byte first, as the COPY binary form requires. Negative values come out in two's complement,
// so -1 gives two 0xff bytes.
void put16(std::string& out, int v) {
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
}

void put32(std::string& out, std::int64_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// A whole number written as dump writes one, within [low, high].
std::optional<std::int64_t> whole_number(std::string_view text, std::int64_t low, std::int64_t high) {
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    // At most 18 digits, so the sum below can't overflow 64 bits before the range check.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + (ch - '0');
    }
    if (negative) v = -v;
    if (v < low || v > high) return std::nullopt;
    return v;
}

// A number as dump writes one (an optional sign, digits, an optional
// fraction and exponent) in the server's binary form of numeric: groups of
// four decimal digits, the weight of the first, the sign and the count of
// digits after the point, exactly the value the text reads as.
bool append_numeric(std::string& out, std::string_view text) {
    // Nothing reaches out until all checks have passed, so a false return leaves it untouched.
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    std::string digits;
    long point = -1;  // digits before the point
    std::size_t at = 0;
    for (; at < text.size() && text[at] != 'e' && text[at] != 'E'; ++at) {
        char ch = text[at];
        if (ch == '.' && point < 0) {
            point = static_cast<long>(digits.size());
        } else if (ch >= '0' && ch <= '9') {
            digits += ch;
        } else {
            return false;
        }
    }
    if (digits.empty()) return false;
    if (point < 0) point = static_cast<long>(digits.size());
    if (at < text.size()) {
        // The exponents the server's text input takes.
        auto rest = text.substr(at + 1);
        if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
        auto exponent = whole_number(rest, -1000, 1000);
        if (!exponent) return false;
        point += static_cast<long>(*exponent);
    }
    // Taken before leading zeros are stripped, because a zero loses all its digits there and 0.00
    // must still keep a scale of 2.
    long scale = std::max(0L, static_cast<long>(digits.size()) - point);
    std::size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) {
        digits.clear();
    } else {
        digits.erase(0, lead);
        point -= static_cast<long>(lead);
    }
    // The first group holds the digits above the largest power of 10000 below the value.
    long weight = 0;
    std::vector<int> groups;
    if (!digits.empty()) {
        // The weight is the power of 10000 of the first group, and the zeros added on both sides
        // align the digits to it. For 12345.6 the point is 5 and the weight 1, so 000123456000
        // splits into 1, 2345 and 6000. For 0.05 the digits are 5 and the point is -1, so the
        // weight is -1 and the single group is 0500.
        weight = point > 0 ? (point - 1) / 4 : -((4 - point) / 4);
        digits.insert(0, static_cast<std::size_t>(4 * (weight + 1) - point), '0');
        digits.append((4 - digits.size() % 4) % 4, '0');
        for (std::size_t g = 0; g < digits.size(); g += 4) groups.push_back(std::stoi(digits.substr(g, 4)));
        while (!groups.empty() && groups.back() == 0) groups.pop_back();
    }
    if (scale > 0x3fff || weight > 0x7fff || weight < -0x8000) return false;
    // The length covers four 16-bit header words and two bytes for each group.
    put32(out, 8 + 2 * static_cast<std::int64_t>(groups.size()));
    put16(out, static_cast<int>(groups.size()));
    put16(out, static_cast<int>(weight));
    // A zero has no groups and is written without a sign, so -0.0 becomes plain zero.
    put16(out, negative && !groups.empty() ? 0x4000 : 0);
    put16(out, static_cast<int>(scale));
    for (int g : groups) put16(out, g);
    return true;
}

// A uuid written as hex digits, with or without hyphens between them.
std::optional<std::string> uuid_bytes(std::string_view text) {
    std::string bytes;
    int half = -1;
    for (char ch : text) {
        if (ch == '-') continue;
        int v = ch >= '0' && ch <= '9'   ? ch - '0'
                : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                         : -1;
        if (v < 0) return std::nullopt;
        // The first digit of a pair waits in half until the second completes the byte. An odd
        // digit count leaves it set and is refused below.
        if (half < 0) {
            half = v;
        } else {
            bytes += static_cast<char>(half << 4 | v);
            half = -1;
        }
    }
    if (bytes.size() != 16 || half >= 0) return std::nullopt;
    return bytes;
}

}  // namespace

// Writes the rows in COPY's binary form, with lead as a uuid in front of each. The binary form
// gets no conversion from the server, so an element that doesn't fit its column's type ends the
// whole call with nullopt. types needs one entry per column; an empty list, as the turns section
// has, is refused.
std::optional<std::string> copy_binary_rows(const SectionColumns& c, std::string_view lead,
                                            const std::vector<CopyType>& types,
                                            const std::map<std::size_t, std::string>& null_as) {
    auto lead_bytes = uuid_bytes(lead);
    if (!lead_bytes || types.size() != c.columns.size()) return std::nullopt;
    std::size_t size = 0;
    for (const auto& column : c.columns) size += column.size();
    std::string out;
    out.reserve(size + c.games.size() * (24 + 4 * c.columns.size()) + 21);
    // The signature contains a NUL, so its length of 11 is given explicitly; appending it as a
    // plain C string would drop that last byte.
    out.append("PGCOPY\n\xff\r\n\0", 11);
    put32(out, 0);  // flags
    put32(out, 0);  // no header extension
    std::string text;
    for (std::size_t r = 0; r < c.games.size(); ++r) {
        // The count includes the uuid, which isn't one of the columns.
        put16(out, static_cast<int>(c.columns.size() + 1));
        put32(out, 16);
        out += *lead_bytes;
        for (std::size_t f = 0; f < c.columns.size(); ++f) {
            std::string_view element = column_element(c, f, r);
            if (element == "NULL") {
                auto given = null_as.find(f);
                if (given == null_as.end()) {
                    // A length of -1 marks a null and has no bytes after it.
                    put32(out, -1);
                    continue;
                }
                // The replacement goes through the same checks as a column element, so one for a
                // text field needs its surrounding quotes here, unlike in copy_rows.
                element = given->second;
            }
            bool quoted = !element.empty() && element.front() == '"';
            switch (types[f]) {
                case CopyType::Smallint:
                case CopyType::Integer: {
                    bool small = types[f] == CopyType::Smallint;
                    auto v = quoted ? std::nullopt
                                    : whole_number(element, small ? -32768 : INT32_MIN, small ? 32767 : INT32_MAX);
                    if (!v) return std::nullopt;
                    put32(out, small ? 2 : 4);
                    if (small)
                        put16(out, static_cast<int>(*v));
                    else
                        put32(out, *v);
                    break;
                }
                case CopyType::Boolean:
                    if (element != "true" && element != "false") return std::nullopt;
                    put32(out, 1);
                    out += static_cast<char>(element == "true");
                    break;
                case CopyType::Numeric:
                    // append_numeric writes its own length word, so none is put before it.
                    if (quoted || !append_numeric(out, element)) return std::nullopt;
                    break;
                case CopyType::Text:
                    if (!quoted) return std::nullopt;
                    unquote(text, element);
                    put32(out, static_cast<std::int64_t>(text.size()));
                    out += text;
                    break;
            }
        }
    }
    // A field count of -1 is the trailer that ends the data.
    put16(out, -1);
    return out;
}

// Joins the items as they are, without quoting, so each must already be a finished array element.
// No items give {}.
std::string text_array(const std::vector<std::string>& items) {
    std::string literal = "{";
    for (const auto& item : items) {
        if (literal.size() > 1) literal += ',';
        literal += item;
    }
    return literal + "}";
}

}  // namespace br::store_commands
