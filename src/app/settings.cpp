// Stand-in until the settings file lands: defaults only.
#include "settings.hpp"

namespace br {

Json AppSettings::to_json() const {
    return Json{{"use_dev_engine_file", use_dev_engine_file}, {"engines_dir", engines_dir ? Json(*engines_dir) : Json()},
                {"sound_enabled", sound_enabled}, {"muted_sounds", muted_sounds}, {"ui_scale", ui_scale},
                {"dice_style", dice_style}, {"show_move_arrows", show_move_arrows},
                {"home_direction", home_direction}, {"bindings", bindings}};
}

AppSettings load_settings(const App&) { return {}; }
std::optional<std::string> save_settings(const App&, const AppSettings&) { return std::nullopt; }
std::mutex& settings_lock() {
    static std::mutex m;
    return m;
}

}  // namespace br
