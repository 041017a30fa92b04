#include "settings.hpp"

#include "app_dir.hpp"
#include "logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace br {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "brindlemar_desktop_lib";
// A write goes to ".settings.json.<pid>.<count>.tmp" before its rename.
constexpr const char* kTempPrefix = ".settings.json.";
constexpr const char* kTempSuffix = ".tmp";

// A strict reader of the settings text. It knows where it is, so every
// error names its line and column, and it sees each member of the top-level
// object as it comes, so it can tell a key given twice.
class Reader {
public:
    explicit Reader(std::string_view text) : m_s(text) {}

    AppSettings read() {
        AppSettings out;
        skip_blanks();
        if (at_end()) fail("EOF while parsing a value");
        if (m_s[m_i] != '{') {
            Json v = value();
            fail("invalid type: " + kind(v) + ", expected struct AppSettings");
        }
        ++m_i;
        bool seen[9] = {};
        skip_blanks();
        if (peek() == '}') {
            ++m_i;
        } else {
            for (;;) {
                skip_blanks();
                if (at_end()) fail("EOF while parsing an object");
                if (m_s[m_i] != '"') {
                    ++m_i;
                    fail("key must be a string");
                }
                ++m_i;
                std::string key = string_body();
                skip_blanks();
                if (at_end()) fail("EOF while parsing an object");
                if (m_s[m_i++] != ':') fail("expected `:`");
                skip_blanks();
                member(out, key, seen);
                skip_blanks();
                if (at_end()) fail("EOF while parsing an object");
                char c = m_s[m_i++];
                if (c == '}') break;
                if (c != ',') fail("expected `,` or `}`");
                skip_blanks();
                if (peek() == '}') {
                    ++m_i;
                    fail("trailing comma");
                }
            }
        }
        skip_blanks();
        if (!at_end()) {
            ++m_i;
            fail("trailing characters");
        }
        return out;
    }

private:
    static constexpr const char* kKeys[9] = {"use_dev_engine_file", "engines_dir", "sound_enabled",
                                             "muted_sounds",        "ui_scale",    "dice_style",
                                             "show_move_arrows",    "home_direction", "bindings"};

    void member(AppSettings& out, const std::string& key, bool* seen) {
        int field = -1;
        for (int k = 0; k < 9; ++k)
            if (key == kKeys[k]) field = k;
        if (field < 0) {
            value();  // skipped, but it must still be well-formed
            return;
        }
        if (seen[field]) fail("duplicate field `" + key + "`");
        seen[field] = true;

        if (field == 4 && (peek() == '-' || (peek() >= '0' && peek() <= '9'))) {
            std::string text = number_text();
            // strtof rounds the decimal text straight to the nearest float;
            // a magnitude past its range becomes an infinity.
            out.ui_scale = std::strtof(text.c_str(), nullptr);
            return;
        }
        Json v = value();
        auto expect = [&](bool ok, const char* what) {
            if (!ok) fail("invalid type: " + kind(v) + ", expected " + what);
        };
        switch (field) {
            case 0: expect(v.is_boolean(), "a boolean"); out.use_dev_engine_file = v.get<bool>(); break;
            case 1:
                if (v.is_null()) break;
                expect(v.is_string(), "a string");
                out.engines_dir = v.get<std::string>();
                break;
            case 2: expect(v.is_boolean(), "a boolean"); out.sound_enabled = v.get<bool>(); break;
            case 3:
                expect(v.is_array(), "a sequence");
                for (const auto& item : v) {
                    if (!item.is_string()) fail("invalid type: " + kind(item) + ", expected a string");
                    out.muted_sounds.push_back(item.get<std::string>());
                }
                break;
            case 4: expect(false, "f32"); break;
            case 5: expect(v.is_string(), "a string"); out.dice_style = v.get<std::string>(); break;
            case 6: expect(v.is_boolean(), "a boolean"); out.show_move_arrows = v.get<bool>(); break;
            case 7: expect(v.is_string(), "a string"); out.home_direction = v.get<std::string>(); break;
            case 8:
                if (!v.is_null()) out.bindings = sorted_json(v);
                break;
        }
    }

    Json value() {
        skip_blanks();
        if (at_end()) fail("EOF while parsing a value");
        char c = m_s[m_i];
        switch (c) {
            case '{': return object();
            case '[': return array();
            case '"': ++m_i; return Json(string_body());
            case 't': literal("true"); return Json(true);
            case 'f': literal("false"); return Json(false);
            case 'n': literal("null"); return Json(nullptr);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number(number_text());
                ++m_i;
                fail("expected value");
        }
    }

    Json object() {
        Depth d(*this);
        ++m_i;
        Json out = Json::object();
        skip_blanks();
        if (peek() == '}') {
            ++m_i;
            return out;
        }
        for (;;) {
            skip_blanks();
            if (at_end()) fail("EOF while parsing an object");
            if (m_s[m_i++] != '"') fail("key must be a string");
            std::string key = string_body();
            skip_blanks();
            if (at_end()) fail("EOF while parsing an object");
            if (m_s[m_i++] != ':') fail("expected `:`");
            out[key] = value();
            skip_blanks();
            if (at_end()) fail("EOF while parsing an object");
            char c = m_s[m_i++];
            if (c == '}') return out;
            if (c != ',') fail("expected `,` or `}`");
            skip_blanks();
            if (peek() == '}') {
                ++m_i;
                fail("trailing comma");
            }
        }
    }

    Json array() {
        Depth d(*this);
        ++m_i;
        Json out = Json::array();
        skip_blanks();
        if (peek() == ']') {
            ++m_i;
            return out;
        }
        for (;;) {
            out.push_back(value());
            skip_blanks();
            if (at_end()) fail("EOF while parsing a list");
            char c = m_s[m_i++];
            if (c == ']') return out;
            if (c != ',') fail("expected `,` or `]`");
            skip_blanks();
            if (peek() == ']') {
                ++m_i;
                fail("trailing comma");
            }
        }
    }

    void literal(std::string_view word) {
        for (char w : word) {
            if (at_end()) fail("EOF while parsing a value");
            if (m_s[m_i++] != w) fail("expected ident");
        }
    }

    std::string number_text() {
        std::size_t start = m_i;
        auto digit = [&] { return !at_end() && m_s[m_i] >= '0' && m_s[m_i] <= '9'; };
        if (peek() == '-') ++m_i;
        if (!digit()) {
            if (!at_end()) ++m_i;
            fail("invalid number");
        }
        if (m_s[m_i] == '0') {
            ++m_i;
            if (digit()) {
                ++m_i;
                fail("invalid number");
            }
        } else {
            while (digit()) ++m_i;
        }
        if (peek() == '.') {
            ++m_i;
            if (!digit()) {
                if (!at_end()) ++m_i;
                fail("invalid number");
            }
            while (digit()) ++m_i;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_i;
            if (peek() == '+' || peek() == '-') ++m_i;
            if (!digit()) {
                if (!at_end()) ++m_i;
                fail("invalid number");
            }
            while (digit()) ++m_i;
        }
        return std::string(m_s.substr(start, m_i - start));
    }

    static Json number(const std::string& text) {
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

    // After the opening quote; the text is already known to be UTF-8.
    std::string string_body() {
        std::string out;
        for (;;) {
            if (at_end()) fail("EOF while parsing a string");
            char c = m_s[m_i++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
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

    char32_t hex4() {
        char32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) fail("EOF while parsing a string");
            char c = m_s[m_i++];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) fail("invalid escape");
            v = v * 16 + static_cast<char32_t>(d);
        }
        return v;
    }

    static void append_utf8(std::string& out, char32_t cp) {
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

    static std::string kind(const Json& v) {
        if (v.is_string()) return "string " + v.dump();
        return describe_json_kind(v);
    }

    // Nesting is bounded so a hostile file cannot exhaust the stack.
    struct Depth {
        Reader& r;
        explicit Depth(Reader& reader) : r(reader) {
            if (++r.m_depth > 128) r.fail("recursion limit exceeded");
        }
        ~Depth() { --r.m_depth; }
    };

    void skip_blanks() {
        while (!at_end() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r')) ++m_i;
    }
    bool at_end() const { return m_i >= m_s.size(); }
    char peek() const { return at_end() ? '\0' : m_s[m_i]; }

    [[noreturn]] void fail(const std::string& what) const {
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
        throw Failure(what + " at line " + std::to_string(line) + " column " + std::to_string(column));
    }

    std::string_view m_s;
    std::size_t m_i = 0;
    int m_depth = 0;
};

void write_pretty(std::string& out, const Json& v, int indent) {
    if (v.is_object() && !v.empty()) {
        out += "{\n";
        bool first = true;
        for (const auto& [k, item] : v.items()) {
            if (!first) out += ",\n";
            first = false;
            out.append(indent + 2, ' ');
            out += Json(k).dump();
            out += ": ";
            write_pretty(out, item, indent + 2);
        }
        out += '\n';
        out.append(indent, ' ');
        out += '}';
    } else if (v.is_array() && !v.empty()) {
        out += "[\n";
        bool first = true;
        for (const auto& item : v) {
            if (!first) out += ",\n";
            first = false;
            out.append(indent + 2, ' ');
            write_pretty(out, item, indent + 2);
        }
        out += '\n';
        out.append(indent, ' ');
        out += ']';
    } else {
        out += v.dump();
    }
}

std::string read_error(const fs::path& path, const std::string& why) {
    return "cannot read " + display_path(path) + ": " + why;
}

}  // namespace

std::string default_dice_style() { return "Numbers"; }
std::string default_home_direction() { return "right"; }

Json sorted_json(const Json& value) {
    if (value.is_object()) {
        std::map<std::string, Json> members;
        for (const auto& [k, v] : value.items()) members[k] = sorted_json(v);
        Json out = Json::object();
        for (auto& [k, v] : members) out[k] = std::move(v);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& v : value) out.push_back(sorted_json(v));
        return out;
    }
    return value;
}

std::string scale_text(float value) {
    if (!std::isfinite(value)) return "1.0";
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, r.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

Json AppSettings::to_json() const {
    Json out = Json::object();
    out["use_dev_engine_file"] = use_dev_engine_file;
    out["engines_dir"] = engines_dir ? Json(*engines_dir) : Json();
    out["sound_enabled"] = sound_enabled;
    out["muted_sounds"] = muted_sounds;
    // The double nearest the float's shortest text, so the reply shows 1.1
    // and not the float's 1.100000023841858.
    out["ui_scale"] = std::strtod(scale_text(ui_scale).c_str(), nullptr);
    out["dice_style"] = dice_style;
    out["show_move_arrows"] = show_move_arrows;
    out["home_direction"] = home_direction;
    out["bindings"] = bindings ? *bindings : Json();
    return out;
}

std::string render_settings(const AppSettings& s) {
    std::string out = "{\n";
    auto member = [&](const char* key, const std::string& value, bool last = false) {
        out += "  \"";
        out += key;
        out += "\": ";
        out += value;
        out += last ? "\n" : ",\n";
    };
    auto pretty = [](const Json& v) {
        std::string text;
        write_pretty(text, v, 2);
        return text;
    };
    member("use_dev_engine_file", s.use_dev_engine_file ? "true" : "false");
    member("engines_dir", s.engines_dir ? Json(*s.engines_dir).dump() : "null");
    member("sound_enabled", s.sound_enabled ? "true" : "false");
    member("muted_sounds", pretty(Json(s.muted_sounds)));
    member("ui_scale", scale_text(s.ui_scale));
    member("dice_style", Json(s.dice_style).dump());
    member("show_move_arrows", s.show_move_arrows ? "true" : "false");
    member("home_direction", Json(s.home_direction).dump());
    member("bindings", s.bindings ? pretty(sorted_json(*s.bindings)) : "null", true);
    out += "}";
    return out;
}

AppSettings parse_settings(std::string_view text) { return Reader(text).read(); }

AppSettings load_settings(const App& app) {
    fs::path path;
    try {
        path = app_dir(app) / "settings.json";
    } catch (const Failure& f) {
        log_error(kTarget, std::string("settings: ") + f.what());
        return {};
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};

    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    if (in) buffer << in.rdbuf();
    if (!in || in.bad()) {
        log_error(kTarget, "settings: " + read_error(path, os_error_text(errno ? errno : EIO)));
        return {};
    }
    std::string text = buffer.str();
    if (!is_valid_utf8(text)) {
        log_error(kTarget, "settings: " + read_error(path, "stream did not contain valid UTF-8"));
        return {};
    }
    std::string_view rest = text;
    while (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    try {
        return parse_settings(rest);
    } catch (const Failure& f) {
        log_error(kTarget, "settings: " + display_path(path) + " is invalid: " + f.what());
        return {};
    }
}

std::optional<std::string> save_settings(const App& app, const AppSettings& settings) {
    fs::path dir;
    try {
        dir = app_dir(app);
    } catch (const Failure& f) {
        return std::string(f.what());
    }
    const fs::path path = dir / "settings.json";
    const std::string text = render_settings(settings);
    auto failed = [&](int err) { return "cannot write " + display_path(path) + ": " + os_error_text(err); };

    // A file the user made read-only stays as it is, as it would with a
    // write in place.
    struct stat st;
    bool existing = ::stat(path.c_str(), &st) == 0;
    if (existing && S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) != 0) return failed(errno);

    // The new text goes to a temporary file beside the old one and replaces
    // it by one rename, so a crash leaves either the old file or the new.
    static std::atomic<unsigned> counter{0};
    const fs::path temp = dir / (std::string(kTempPrefix) + std::to_string(::getpid()) + "." +
                                 std::to_string(counter++) + kTempSuffix);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return failed(errno);
    if (existing && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
    int err = write_whole(fd, text);
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        return failed(err);
    }
    return std::nullopt;
}

void remove_stale_settings_temps(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().native();
        std::string_view rest = name;
        if (!rest.starts_with(kTempPrefix) || !rest.ends_with(kTempSuffix)) continue;
        rest.remove_prefix(std::string_view(kTempPrefix).size());
        rest.remove_suffix(std::string_view(kTempSuffix).size());
        // "<pid>.<count>", both decimal: nothing else is ours to remove.
        auto dot = rest.find('.');
        auto digits = [](std::string_view t) {
            return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
        };
        if (dot == std::string_view::npos || !digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1))) continue;
        std::error_code gone;
        if (entry.is_regular_file(gone)) fs::remove(entry.path(), gone);
    }
}

std::mutex& settings_lock() {
    static std::mutex m;
    return m;
}

}  // namespace br
