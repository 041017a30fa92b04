/*
 * Decides which page calls go on, from the command's name and its caller. A name without the
 * "plugin:" prefix needs only the local origin; one with it also needs the main window and an
 * entry in a fixed table. The table is built and sorted on first use and then only read. The two
 * text functions word the answers that Bridge sends for refused and unknown commands.
 */
#include "permissions.hpp"

#include <algorithm>

namespace br::shell {

namespace {

// Joins each plugin and command into the key the page sends: "dialog" and "open" give
// "plugin:dialog|open".
std::vector<std::string> build_table() {
    struct Plugin {
        const char* name;
        std::vector<const char*> commands;
    };
    // An entry here only lets the call through to Bridge::plugin; without a branch there it is
    // answered "not found". The test pins the number of keys, so it changes along with this list.
    const std::vector<Plugin> plugins = {
        {"app",
         {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
          "supports_multiple_windows"}},
        {"dialog", {"open", "save"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"log", {"log"}},
        {"opener", {"open_url"}},
        {"menu",
         {"new",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "popup",
          "create_default",
          "set_as_app_menu",
          "set_as_window_menu",
          "text",
          "set_text",
          "is_enabled",
          "set_enabled",
          "set_accelerator",
          "set_as_windows_menu_for_nsapp",
          "set_as_help_menu_for_nsapp",
          "is_checked",
          "set_checked",
          "set_icon"}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
        {"resources", {"close"}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
        {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"window", {"get_all_windows",    "scale_factor",
                    "inner_position",     "outer_position",
                    "inner_size",         "outer_size",
                    "is_fullscreen",      "is_minimized",
                    "is_maximized",       "is_focused",
                    "is_decorated",       "is_resizable",
                    "is_maximizable",     "is_minimizable",
                    "is_closable",        "is_visible",
                    "is_enabled",         "title",
                    "current_monitor",    "primary_monitor",
                    "monitor_from_point", "available_monitors",
                    "cursor_position",    "theme",
                    "is_always_on_top",   "activity_name",
                    "scene_identifier",   "internal_toggle_maximize"}},
    };
    std::vector<std::string> keys;
    for (const auto& p : plugins)
        for (const char* c : p.commands) keys.push_back(std::string("plugin:") + p.name + "|" + c);
    // decide() uses a binary search, which would miss keys in an unsorted table.
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

const std::vector<std::string>& granted_keys() {
    // Built once, on the first call, even if several threads come at the same time. The returned
    // reference stays valid until the program ends.
    static const std::vector<std::string> table = build_table();
    return table;
}

Decision decide(std::string_view command, const Caller& caller) {
    const bool plugin = command.starts_with("plugin:");
    // The name is not looked up here: an unknown one is still dispatched, and the dispatcher's
    // failure to find it gives the "not found" answer. The window label plays no part for
    // application commands.
    if (!plugin) return caller.local_origin ? Decision::Dispatch : Decision::Refused;
    if (!caller.local_origin || caller.window_label != kMainWindow) return Decision::Refused;
    const auto& keys = granted_keys();
    // The match is exact, so "plugin:Event|listen" and "plugin:event|listen " with a trailing
    // space are refused. std::less<> compares the view with the stored strings without building a
    // string for each step.
    return std::binary_search(keys.begin(), keys.end(), command, std::less<>()) ? Decision::Plugin : Decision::Refused;
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

// Used for a name that passed decide() but has no handler; a refused one gets the text above,
// whether or not it exists.
std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace br::shell
