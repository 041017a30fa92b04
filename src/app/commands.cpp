// The table of every command the host offers the page. Each module adds its
// own; this file only says which modules there are.
#include "commands.hpp"
#include "engine_commands.hpp"
#include "peer_commands.hpp"
#include "store_commands.hpp"

namespace br {

void register_commands(Dispatcher& d) {
    register_host_queries(d);       // build_info, host_platform, net_probe
    register_settings_commands(d);  // app_settings and the setters
    register_engine_commands(d);    // list_engines, engine_request, engine source and installed engines
    // Matches and positions wait on the database: in call order, off the
    // caller's thread (the window's, which would otherwise freeze meanwhile).
    d.add_ordered(register_store_commands);
    register_export_commands(d);  // write_text_export
    register_engine_management_commands(d);
    register_peer_commands(d);
    register_account_commands(d);
}

}  // namespace br
