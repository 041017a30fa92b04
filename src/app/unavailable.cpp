// Commands whose subsystems are not part of this build yet. Their names are
// routed so the page gets a clear text instead of "not found".
#include "module_commands.hpp"

namespace br {

Handler unavailable(const std::string& what) {
    return [what](App&, const Args&) -> Json { throw Failure(what + " is not available in this build"); };
}

void register_settings_commands(Dispatcher& d) {
    for (const char* n : {"app_settings", "set_sound_enabled", "set_muted_sounds", "set_move_arrows",
                          "set_home_direction", "set_ui_scale", "set_dice_style", "set_bindings", "reset_bindings"})
        d.add(n, Runs::Sync, unavailable("the settings file"));
    d.add("net_probe", Runs::Sync, unavailable("the network probe"));
}

void register_export_commands(Dispatcher& d) { d.add("write_text_export", Runs::Sync, unavailable("export")); }

void register_engine_management_commands(Dispatcher& d) {
    for (const char* n : {"set_engines_directory", "use_default_engines_directory", "fetch_engine_catalogue",
                          "install_engine", "remove_engine", "app_update"})
        d.add(n, Runs::Async, unavailable("engine management"));
}

void register_peer_commands(Dispatcher& d) {
    for (const char* n : {"peer_host", "peer_join", "peer_send", "peer_disconnect"})
        d.add(n, Runs::Sync, unavailable("peer play"));
}

void register_account_commands(Dispatcher& d) {
    d.add("account_state", Runs::Sync, [](App&, const Args&) { return Json(); });
    d.add("account_sign_in", Runs::Async, unavailable("account sign-in"));
    d.add("account_sign_out", Runs::Async, [](App&, const Args&) { return Json(); });
}

}  // namespace br
