/*
 * Turns the settings record into JSON text and back, and moves that text to and from
 * settings.json. Loading goes from the directory lookup through a UTF-8 check to parse_settings,
 * and falls back to a default record at each failure it detects; saving renders the text and swaps
 * it in by a rename. Neither takes settings_lock(), so a caller that loads, changes and saves must
 * hold it throughout. A new field needs its place in to_json, in render_settings, and in both the
 * name list and the branches of parse_settings.
 */
#include "settings.hpp"

#include "app_dir.hpp"
#include "json_reader.hpp"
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
// save_settings builds its temporary names from this pair and remove_stale_settings_temps finds
// them by it, so a changed value leaves older leftovers unmatched.
constexpr const char* kTempSuffix = ".tmp";

// The caller has already written whatever stands before the value on its line, so `indent` applies
// only to the lines that follow: members go two deeper, the closing bracket back at `indent`.
// Empty objects and arrays take the last branch and stay on one line.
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
        // The map does the ordering by comparing bytes, so "Z" comes before "a"; the members are
        // then put into the new object in that order.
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
    // to_chars writes 1.0f as "1", which becomes "1.0" here; "1.1" and "1e+20" already have a
    // fraction or an exponent and stay as they are.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

Json AppSettings::to_json() const {
    Json out = Json::object();
    out["use_dev_engine_file"] = use_dev_engine_file;
    // An unset optional is sent as null, so the reply has the same keys whatever is set.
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
        // Members of the record stand two spaces in, so a nested value starts from there: its own
        // items get four spaces and its closing bracket two.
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

Result<AppSettings> parse_settings(std::string_view text) {
    JsonReader r(text);
    AppSettings out;
    auto read_field = [&](const std::string& key) {
        if (key == "use_dev_engine_file") {
            out.use_dev_engine_file = r.boolean();
        } else if (key == "engines_dir") {
            out.engines_dir = r.optional_string();
        } else if (key == "sound_enabled") {
            out.sound_enabled = r.boolean();
        } else if (key == "muted_sounds") {
            out.muted_sounds = r.strings();
        } else if (key == "ui_scale") {
            // strtof rounds the decimal text straight to the nearest float;
            // a magnitude past its range becomes an infinity.
            auto text = r.number_text();
            // The dereference on the next line relies on fail() leaving by an exception.
            if (!text) r.fail("invalid type: " + describe_json_kind(r.value()) + ", expected f32");
            out.ui_scale = std::strtof(text->c_str(), nullptr);
        } else if (key == "dice_style") {
            out.dice_style = r.string();
        } else if (key == "show_move_arrows") {
            out.show_move_arrows = r.boolean();
        } else if (key == "home_direction") {
            out.home_direction = r.string();
        } else {
            // Reached for whatever key has no branch above, so a name added to the list below
            // without its own branch would end up in `bindings`. A null leaves the field unset,
            // which matches the null render_settings writes for it.
            Json v = r.value();
            if (!v.is_null()) out.bindings = sorted_json(v);
        }
    };
    try {
        r.record("struct AppSettings",
                 {"use_dev_engine_file", "engines_dir", "sound_enabled", "muted_sounds", "ui_scale", "dice_style",
                  "show_move_arrows", "home_direction", "bindings"},
                 read_field);
        r.finish();
    } catch (const JsonReadError& e) {
        return failed(e.what());
    } catch (const JsonTooDeep& e) {
        return failed(e.what());
    }
    return out;
}

// Must not take settings_lock() itself: a caller in the middle of a change already holds it, and
// std::mutex cannot be locked twice by one thread. A plain read can do without it, since the
// rename in save_settings shows it either the old file or the new one.
AppSettings load_settings(const App& app) {
    auto dir = app_dir(app);
    if (!dir) {
        log_error(kTarget, "settings: " + dir.error().message);
        return {};
    }
    const fs::path path = dir.value() / "settings.json";
    struct stat st;
    // A missing file, or something that is not a regular file, such as a directory or a FIFO,
    // gives the defaults without a log line.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};

    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    if (in) buffer << in.rdbuf();
    if (!in || in.bad()) {
        // Stream operations need not set errno, so a zero is reported as EIO and not as success.
        log_error(kTarget, "settings: " + read_error(path, os_error_text(errno ? errno : EIO)));
        return {};
    }
    std::string text = buffer.str();
    if (!is_valid_utf8(text)) {
        log_error(kTarget, "settings: " + read_error(path, "stream did not contain valid UTF-8"));
        return {};
    }
    // The loop drops the UTF-8 byte order mark, however often it is repeated at the start. `rest`
    // only points into `text`, which must outlive the parse.
    std::string_view rest = text;
    while (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    auto parsed = parse_settings(rest);
    if (!parsed) {
        log_error(kTarget, "settings: " + display_path(path) + " is invalid: " + parsed.error().message);
        return {};
    }
    return std::move(parsed).value();
}

Result<void> save_settings(const App& app, const AppSettings& settings) {
    auto resolved = app_dir(app);
    if (!resolved) return failed(resolved.error().message);
    const fs::path& dir = resolved.value();
    const fs::path path = dir / "settings.json";
    const std::string text = render_settings(settings);
    auto cannot_write = [&](int err) {
        return failed("cannot write " + display_path(path) + ": " + os_error_text(err));
    };

    // A file the user made read-only stays as it is, as it would with a
    // write in place.
    struct stat st;
    bool existing = ::stat(path.c_str(), &st) == 0;
    // rename() asks for write permission on the directory and not on the file it replaces, so
    // without this test a read-only file would be replaced. `st` holds values only when `existing`
    // is true, hence the order of the conditions.
    if (existing && S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) != 0) return cannot_write(errno);

    // The new text goes to a temporary file beside the old one and replaces
    // it by one rename, so a crash leaves either the old file or the new.
    static std::atomic<unsigned> counter{0};
    // The process id keeps two processes apart and the counter two saves within one, as in
    // ".settings.json.4211.0.tmp". The file sits in the same directory because rename() cannot
    // cross file systems.
    const fs::path temp =
        dir / (std::string(kTempPrefix) + std::to_string(::getpid()) + "." + std::to_string(counter++) + kTempSuffix);
    // O_EXCL makes the open fail when the name is already there, so no other file is overwritten.
    // The mode 0644, less the umask, is what a first settings.json gets.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return cannot_write(errno);
    // The rename puts a new file in the old one's place, so the old permission bits are copied
    // over first; fchmod is not subject to the umask.
    if (existing && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
    // The first error is the one kept, and each later step leaves it alone. The data is synced
    // before the rename, so the final name does not come to stand for text that has not reached
    // the disk. The descriptor is closed even after a failed write.
    int err = write_whole(fd, text);
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        // `err` was saved before the unlink, so a failure there cannot change the reason reported.
        return cannot_write(err);
    }
    return {};
}

void remove_stale_settings_temps(const fs::path& dir) {
    std::error_code ec;
    // With `ec` given, a directory that cannot be opened yields an end iterator and the body does
    // not run.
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
        // "4211.0" splits at its first dot into "4211" and "0" and passes. In "1.2.3" the second
        // part is "2.3", which is not all digits, so that file stays, as does one with an empty
        // part.
        if (dot == std::string_view::npos || !digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1))) continue;
        std::error_code gone;
        // A file that cannot be removed is left in place, and the error is dropped.
        if (entry.is_regular_file(gone)) fs::remove(entry.path(), gone);
    }
}

std::mutex& settings_lock() {
    // Built on the first call, which C++ makes safe between threads, and shared by every caller
    // after that. It orders the threads of this process only.
    static std::mutex m;
    return m;
}

}  // namespace br
