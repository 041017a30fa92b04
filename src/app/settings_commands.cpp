// The page's settings commands: `app_settings` reads the record, and each
// setter checks its value, changes its one field in a read-change-write of
// the whole file, and answers with the record as written.
#include "bounded_json.hpp"
#include "commands.hpp"
#include "settings.hpp"

#include <functional>
#include <vector>

namespace br {

namespace {

// The text argument `key` when it is one of `admitted`; else "<value> is not
// a <what> (<a>, <b>)", the value quoted as JSON.
Result<std::string> admitted_arg(const Args& args, const std::string& key, std::initializer_list<const char*> admitted,
                                 const char* what) {
    auto given = args.arg<std::string>(key);
    if (!given) return given;
    const std::string& value = given.value();
    for (const char* a : admitted)
        if (value == a) return given;
    std::string list;
    for (const char* a : admitted) list += (list.empty() ? "" : ", ") + std::string(a);
    return failed(Json(value).dump() + " is not a " + what + " (" + list + ")");
}

// The most a setter may make the file hold. Real settings take a few
// kilobytes; a file of this size still reads in a few milliseconds.
constexpr std::size_t kMaxSettingsBytes = 256 * 1024;

Result<void> check_size(std::size_t bytes) {
    if (bytes > kMaxSettingsBytes)
        return failed("the settings would take " + std::to_string(bytes) + " bytes, more than the " +
                      std::to_string(kMaxSettingsBytes) + " a settings file may hold");
    return {};
}

// Levels of nesting: 0 for a scalar, 1 for an array or object of scalars.
// Counted without recursion, however deep the value.
int nesting(const Json& value) {
    int deepest = 0;
    std::vector<std::pair<const Json*, int>> open{{&value, 1}};
    while (!open.empty()) {
        auto [v, level] = open.back();
        open.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, level);
        for (const auto& item : *v) open.emplace_back(&item, level + 1);
    }
    return deepest;
}

Result<Json> change(App& app, const std::function<void(AppSettings&)>& set) {
    std::lock_guard lock(settings_lock());
    AppSettings s = load_settings(app);
    set(s);
    if (auto fits = check_size(render_settings(s).size()); !fits) return fits.error();
    if (auto saved = save_settings(app, s); !saved) return saved.error();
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
    d.add("set_sound_enabled", Runs::Sync, [](App& app, const Args& a) -> Result<Json> {
        auto v = a.arg<bool>("enabled");
        if (!v) return v.error();
        return change(app, [&](AppSettings& s) { s.sound_enabled = v.value(); });
    });
    d.add("set_muted_sounds", Runs::Sync, [](App& app, const Args& a) -> Result<Json> {
        auto v = a.arg<std::vector<std::string>>("muted");
        if (!v) return v.error();
        return change(app, [&](AppSettings& s) { s.muted_sounds = v.value(); });
    });
    d.add("set_move_arrows", Runs::Sync, [](App& app, const Args& a) -> Result<Json> {
        auto v = a.arg<bool>("show");
        if (!v) return v.error();
        return change(app, [&](AppSettings& s) { s.show_move_arrows = v.value(); });
    });
    d.add("set_home_direction", Runs::Sync, [](App& app, const Args& a) -> Result<Json> {
        auto v = admitted_arg(a, "home", {"right", "left"}, "play direction");
        if (!v) return v.error();
        return change(app, [&](AppSettings& s) { s.home_direction = v.value(); });
    });
    d.add("set_ui_scale", Runs::Sync, [](App& app, const Args& a) -> Result<Json> {
        auto v = a.arg<float>("scale");
        if (!v) return v.error();
        const float scale = adjusted_scale(v.value());
        return change(app, [&](AppSettings& s) { s.ui_scale = scale; });
    });
    d.add("set_dice_style", Runs::Sync, [](App& app, const Args& a) -> Result<Json> {
        auto v = admitted_arg(a, "style", {"Numbers", "Pips"}, "die-face style");
        if (!v) return v.error();
        return change(app, [&](AppSettings& s) { s.dice_style = v.value(); });
    });
    d.add("set_bindings", Runs::Sync, [](App& app, const Args& a) -> Result<Json> {
        auto given = a.any_arg("bindings");
        if (!given) return given.error();
        Json v = *given.value();
        if (!v.is_object()) return failed("the binding settings must be a JSON object");
        // The value sits inside the file's own object, and the file is read
        // back with the reader's depth limit: nothing deeper may be written.
        if (nesting(v) + 1 > kMaxJsonDepth)
            return failed("the binding settings nest deeper than " + std::to_string(kMaxJsonDepth - 1) + " levels");
        // Its compact text is a lower bound of what the file would take.
        if (auto fits = check_size(v.dump().size()); !fits) return fits.error();
        v = sorted_json(v);
        return change(app, [&](AppSettings& s) { s.bindings = v; });
    });
    d.add("reset_bindings", Runs::Sync,
          [](App& app, const Args&) { return change(app, [](AppSettings& s) { s.bindings.reset(); }); });
}

}  // namespace br
