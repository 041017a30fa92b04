#pragma once
// AppSettings, the record kept in settings.json in the app directory. Nobody
// keeps a copy in memory: every user loads the whole file when it needs a
// value, and every change is one read-change-write under `settings_lock()`.
#include "app.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace br {

std::string default_dice_style();
std::string default_home_direction();

struct AppSettings {
    bool use_dev_engine_file = true;
    std::optional<std::string> engines_dir;
    bool sound_enabled = true;
    std::vector<std::string> muted_sounds;
    float ui_scale = 1.0f;
    std::string dice_style = default_dice_style();
    bool show_move_arrows = true;
    std::string home_direction = default_home_direction();
    std::optional<Json> bindings;  // objects kept with their keys in byte order

    // The commands' reply: the same keys and values as the file, on one line.
    Json to_json() const;
    bool operator==(const AppSettings&) const = default;
};

// Reads settings.json; a missing file gives the defaults, and a file that
// cannot be read or parsed is logged and gives the defaults. Never fails.
AppSettings load_settings(const App& app);

// Writes the whole record through a temporary file and a rename, so a cut
// short write never leaves a damaged file.
Result<void> save_settings(const App& app, const AppSettings& settings);

// Removes the temporary files of writes that were cut short (a kill between
// the write and its rename). Only call it while holding the app directory's
// lock: then no other write can be under way.
void remove_stale_settings_temps(const std::filesystem::path& dir);

// Held across every read-change-write of settings.json.
std::mutex& settings_lock();

// The file's text for a record, and the record of a file's text (or the
// parser's description of what is wrong, ending with line and column).
std::string render_settings(const AppSettings& settings);
Result<AppSettings> parse_settings(std::string_view text);

// Orders every object's members by key, recursively, the later of two
// equal keys winning.
Json sorted_json(const Json& value);

// The shortest decimal text that reads back as the same 32-bit float, with
// a fraction or exponent; a value that is not finite is written as 1.0 (a
// hand-edited huge scale must not turn into null, which no load accepts).
std::string scale_text(float value);

}  // namespace br
