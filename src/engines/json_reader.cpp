/*
 * Parses JSON text by recursive descent, with a single position that only moves forward. Callers
 * either take a whole value as a Json tree or drive record and sequence, whose callbacks must read
 * the value they are called for. Syntax and type errors end in fail, which throws, so no half-read
 * result is returned. Objects and lists share one depth count that bounds the recursion. An
 * offending character is usually consumed before it is reported, so that the column points at it.
 */
#include "json_reader.hpp"

#include <charconv>
#include <cstdlib>

namespace br {

namespace {

// Encodes one code point in one to four bytes: 0xE9 is below 0x800, so it becomes 0xC0 | 3 and
// 0x80 | 0x29, that is C3 A9. Surrogates must already have been paired by the caller.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

Json number_value(const std::string& text) {
    if (text.find_first_of(".eE") == std::string::npos) {
        const char* b = text.data();
        const char* e = b + text.size();
        if (text[0] == '-') {
            std::int64_t n;
            if (auto r = std::from_chars(b, e, n); r.ec == std::errc() && r.ptr == e) return Json(n);
        } else {
            std::uint64_t n;
            if (auto r = std::from_chars(b, e, n); r.ec == std::errc() && r.ptr == e) return Json(n);
        }
    }
    return Json(std::strtod(text.c_str(), nullptr));
}

}  // namespace

// Held as a local for the whole body of one object or list, so m_depth counts the containers open
// at once, not their total: [[1],[2]] reaches 2. Exactly kMaxJsonDepth levels are accepted; one
// more throws.
JsonReader::Depth::Depth(JsonReader& reader) : r(reader) {
    // Counted before anything of the container is built.
    if (++r.m_depth > kMaxJsonDepth) throw JsonTooDeep();
}

// Starts at the opening brace and ends past the closing one. member is called with the reader at
// the value and has to consume exactly that value, since a comma or brace is looked for right
// after it.
template <typename Member>
void JsonReader::object_body(Member member) {
    Depth d(*this);
    ++m_i;
    skip_blanks();
    // peek gives a zero byte at the end of the text, so a cut-off object falls through to the
    // end-of-text error in the loop.
    if (peek() == '}') {
        ++m_i;
        return;
    }
    for (;;) {
        skip_blanks();
        if (at_end()) fail("EOF while parsing an object");
        if (m_s[m_i++] != '"') fail("key must be a string");
        std::string key = string_body();
        skip_blanks();
        if (at_end()) fail("EOF while parsing an object");
        if (m_s[m_i++] != ':') fail("expected `:`");
        skip_blanks();
        member(key);
        skip_blanks();
        if (at_end()) fail("EOF while parsing an object");
        char c = m_s[m_i++];
        if (c == '}') return;
        if (c != ',') fail("expected `,` or `}`");
        skip_blanks();
        // A brace straight after a comma is caught here to name the trailing comma; the loop would
        // otherwise report a bad key.
        if (peek() == '}') {
            ++m_i;
            fail("trailing comma");
        }
    }
}

// Keys are compared after their escapes are decoded. Duplicates are refused only among the listed
// fields; an unlisted member may occur twice.
std::set<std::string> JsonReader::record(const std::string& what, std::initializer_list<std::string_view> fields,
                                         const std::function<void(const std::string&)>& field) {
    skip_blanks();
    if (at_end()) fail("EOF while parsing a value");
    // The wrong value is read whole first so that the error can name its kind. Broken syntax
    // inside it is reported instead.
    if (m_s[m_i] != '{') expected(value(), what);
    std::set<std::string> seen;
    object_body([&](const std::string& key) {
        bool known = false;
        for (auto f : fields) known = known || f == key;
        if (!known) {
            value();  // skipped, but it must still be well-formed
            return;
        }
        if (!seen.insert(key).second) fail("duplicate field `" + key + "`");
        field(key);
    });
    return seen;
}

// Call it after record has returned: a field is known to be absent only once the closing brace has
// been read, and the reported position is there.
void JsonReader::require(const std::set<std::string>& seen, const char* key) const {
    if (!seen.count(key)) fail(std::string("missing field `") + key + "`");
}

template <typename Element>
void JsonReader::list_body(Element element) {
    Depth d(*this);
    ++m_i;
    skip_blanks();
    if (peek() == ']') {
        ++m_i;
        return;
    }
    for (;;) {
        skip_blanks();
        element();
        skip_blanks();
        if (at_end()) fail("EOF while parsing a list");
        char c = m_s[m_i++];
        if (c == ']') return;
        if (c != ',') fail("expected `,` or `]`");
        skip_blanks();
        if (peek() == ']') {
            ++m_i;
            fail("trailing comma");
        }
    }
}

void JsonReader::sequence(const std::function<void()>& element) {
    skip_blanks();
    // At the end of the text peek is not '[' either, and value then throws the end-of-text error.
    if (peek() != '[') expected(value(), "a sequence");
    list_body(element);
}

// Recurses through object_body and list_body, so the depth count limits nesting here as well.
// Unlike record, it accepts a repeated key and keeps the last value.
Json JsonReader::value() {
    skip_blanks();
    if (at_end()) fail("EOF while parsing a value");
    char c = m_s[m_i];
    switch (c) {
        case '{': {
            Json out = Json::object();
            object_body([&](const std::string& key) { out[key] = value(); });
            return out;
        }
        case '[': {
            Json out = Json::array();
            list_body([&] { out.push_back(value()); });
            return out;
        }
        case '"': ++m_i; return Json(string_body());
        case 't': literal("true"); return Json(true);
        case 'f': literal("false"); return Json(false);
        case 'n': literal("null"); return Json(nullptr);
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return number_value(read_number_text());
            ++m_i;
            fail("expected value");
    }
}

bool JsonReader::boolean() {
    Json v = value();
    if (!v.is_boolean()) expected(v, "a boolean");
    return v.get<bool>();
}

std::string JsonReader::string() {
    skip_blanks();
    if (peek() == '"') {
        ++m_i;
        return string_body();
    }
    expected(value(), "a string");
}

// A leading n commits to null, so a misspelt null fails in literal and is not taken for a missing
// value.
std::optional<std::string> JsonReader::optional_string() {
    skip_blanks();
    if (peek() == 'n') {
        literal("null");
        return std::nullopt;
    }
    return string();
}

std::vector<std::string> JsonReader::strings() {
    std::vector<std::string> out;
    sequence([&] { out.push_back(string()); });
    return out;
}

// Relies on the kind number_value chose: 3 is accepted, -3 is an invalid value, and 3.0 or a
// string is an invalid type.
std::optional<std::uint64_t> JsonReader::optional_count() {
    Json v = value();
    if (v.is_null()) return std::nullopt;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) fail("invalid value: " + describe_json_kind(v) + ", expected a non-negative integer");
    expected(v, "a non-negative integer");
}

// Returns the digits as written, without converting them, so no precision is lost. When another
// value is there, only blanks are consumed and the caller can still read it.
std::optional<std::string> JsonReader::number_text() {
    skip_blanks();
    if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return read_number_text();
    return std::nullopt;
}

// Call it last: a complete value does not by itself show that the text ends there.
void JsonReader::finish() {
    skip_blanks();
    if (!at_end()) {
        ++m_i;
        fail("trailing characters");
    }
}

void JsonReader::expected(const Json& v, const std::string& what) const {
    fail("invalid type: " + describe_json_kind(v) + ", expected " + what);
}

// Checks only the word itself. In [truex] the word true is accepted, and the x is then refused by
// list_body, which wants a comma or bracket.
void JsonReader::literal(std::string_view word) {
    for (char w : word) {
        if (at_end()) fail("EOF while parsing a value");
        if (m_s[m_i++] != w) fail("expected ident");
    }
}

// Follows the JSON grammar: 01, a lone -, 1. and 1e+ are refused, -0.5e3 is accepted. What follows
// the number is left to the caller.
std::string JsonReader::read_number_text() {
    std::size_t start = m_i;
    auto digit = [&] { return !at_end() && m_s[m_i] >= '0' && m_s[m_i] <= '9'; };
    auto digits_or_fail = [&] {
        if (!digit()) {
            if (!at_end()) ++m_i;
            fail("invalid number");
        }
        while (digit()) ++m_i;
    };
    if (peek() == '-') ++m_i;
    if (peek() == '0') {
        ++m_i;
        if (digit()) {
            ++m_i;
            fail("invalid number");
        }
    } else {
        digits_or_fail();
    }
    if (peek() == '.') {
        ++m_i;
        digits_or_fail();
    }
    if (peek() == 'e' || peek() == 'E') {
        ++m_i;
        if (peek() == '+' || peek() == '-') ++m_i;
        digits_or_fail();
    }
    return std::string(m_s.substr(start, m_i - start));
}

// After the opening quote.
std::string JsonReader::string_body() {
    std::string out;
    for (;;) {
        if (at_end()) fail("EOF while parsing a string");
        char c = m_s[m_i++];
        if (c == '"') return out;
        // Where char is signed, the cast keeps the bytes of UTF-8 sequences, 0x80 and up, from
        // looking negative and so below 0x20.
        if (static_cast<unsigned char>(c) < 0x20)
            fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c != '\\') {
            out += c;
            continue;
        }
        if (at_end()) fail("EOF while parsing a string");
        char e = m_s[m_i++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                char32_t cp = hex4();
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
                // A code point above 0xFFFF comes as two escapes. For D83D and DE00 the first
                // gives 0x3D shifted by 10, which is 0xF400, the second gives 0x200, and with
                // 0x10000 the sum is 0x1F600.
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (m_i + 1 >= m_s.size() || m_s[m_i] != '\\' || m_s[m_i + 1] != 'u')
                        fail("unexpected end of hex escape");
                    m_i += 2;
                    char32_t low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: fail("invalid escape");
        }
    }
}

// Takes exactly four digits in either case; 00e9 gives 14 * 16 + 9 = 233.
char32_t JsonReader::hex4() {
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        if (at_end()) fail("EOF while parsing a string");
        char c = m_s[m_i++];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) fail("invalid escape");
        v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
}

void JsonReader::skip_blanks() {
    while (!at_end() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r')) ++m_i;
}

void JsonReader::fail(const std::string& what) const {
    std::size_t end = std::min(m_i, m_s.size());
    std::size_t line = 1, column = 0;
    for (std::size_t k = 0; k < end; ++k) {
        if (m_s[k] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    throw JsonReadError(what + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

}  // namespace br
