// The page's settings commands: `app_settings` reads the record, and each
// setter checks its value, changes its one field in a read-change-write of
// the whole file, and answers with the record as written.
#include "module_commands.hpp"
#include "settings.hpp"

#include <functional>

namespace br {

namespace {

// "<value> is not a <what> (<a>, <b>)", the value quoted as JSON.
void admit(const std::string& value, std::initializer_list<const char*> admitted, const char* what) {
    for (const char* a : admitted)
        if (value == a) return;
    std::string list;
    for (const char* a : admitted) list += (list.empty() ? "" : ", ") + std::string(a);
    throw Failure(Json(value).dump() + " is not a " + what + " (" + list + ")");
}

Json change(App& app, const std::function<void(AppSettings&)>& set) {
    std::lock_guard lock(settings_lock());
    AppSettings s = load_settings(app);
    set(s);
    if (auto err = save_settings(app, s)) throw Failure(*err);
    return s.to_json();
}

// The float nearest the number, brought into [0.8, 2.0]; the bounds are
// compared as floats, so 0.8 itself is kept as given.
float adjusted_scale(float v) {
    if (v < 0.8f) return 0.8f;
    if (v > 2.0f) return 2.0f;
    return v;
}

}  // namespace

void register_settings_commands(Dispatcher& d) {
    d.add("app_settings", Runs::Sync, [](App& app, const Args&) { return load_settings(app).to_json(); });
    d.add("set_sound_enabled", Runs::Sync, [](App& app, const Args& a) {
        bool v = a.get<bool>("enabled");
        return change(app, [&](AppSettings& s) { s.sound_enabled = v; });
    });
    d.add("set_muted_sounds", Runs::Sync, [](App& app, const Args& a) {
        auto v = a.get<std::vector<std::string>>("muted");
        return change(app, [&](AppSettings& s) { s.muted_sounds = v; });
    });
    d.add("set_move_arrows", Runs::Sync, [](App& app, const Args& a) {
        bool v = a.get<bool>("show");
        return change(app, [&](AppSettings& s) { s.show_move_arrows = v; });
    });
    d.add("set_home_direction", Runs::Sync, [](App& app, const Args& a) {
        auto v = a.get<std::string>("home");
        admit(v, {"right", "left"}, "play direction");
        return change(app, [&](AppSettings& s) { s.home_direction = v; });
    });
    d.add("set_ui_scale", Runs::Sync, [](App& app, const Args& a) {
        float v = adjusted_scale(a.get<float>("scale"));
        return change(app, [&](AppSettings& s) { s.ui_scale = v; });
    });
    d.add("set_dice_style", Runs::Sync, [](App& app, const Args& a) {
        auto v = a.get<std::string>("style");
        admit(v, {"Numbers", "Pips"}, "die-face style");
        return change(app, [&](AppSettings& s) { s.dice_style = v; });
    });
    d.add("set_bindings", Runs::Sync, [](App& app, const Args& a) {
        Json v = a.any("bindings");
        if (!v.is_object()) throw Failure("the binding settings must be a JSON object");
        v = sorted_json(v);
        return change(app, [&](AppSettings& s) { s.bindings = v; });
    });
    d.add("reset_bindings", Runs::Sync,
          [](App& app, const Args&) { return change(app, [](AppSettings& s) { s.bindings.reset(); }); });
}

}  // namespace br
