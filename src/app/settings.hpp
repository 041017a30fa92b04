#pragma once
// AppSettings, the record kept in settings.json in the app directory. Nobody
// keeps a copy in memory: every user loads the whole file when it needs a
// value, and every change is one read-change-write under `settings_lock()`.
#include "app.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace br {

struct AppSettings {
    bool use_dev_engine_file = true;
    std::optional<std::string> engines_dir;
    bool sound_enabled = true;
    std::vector<std::string> muted_sounds;
    double ui_scale = 1.0;
    std::string dice_style = "pips";
    bool show_move_arrows = true;
    std::string home_direction = "right";
    Json bindings = nullptr;

    Json to_json() const;
};

// Reads settings.json; a missing file gives the defaults, and a file that
// cannot be read or parsed is logged and gives the defaults. Never fails.
AppSettings load_settings(const App& app);

// Writes the whole record; the error text on failure.
std::optional<std::string> save_settings(const App& app, const AppSettings& settings);

// Held across every read-change-write of settings.json.
std::mutex& settings_lock();

}  // namespace br
