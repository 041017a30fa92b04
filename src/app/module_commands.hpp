#pragma once
// Each host module's contribution to the command table.
#include "dispatcher.hpp"

namespace br {

void register_host_queries(Dispatcher& d);
void register_settings_commands(Dispatcher& d);
void register_engine_commands(Dispatcher& d);
void register_store_commands(Dispatcher& d);
void register_export_commands(Dispatcher& d);
void register_engine_management_commands(Dispatcher& d);
void register_peer_commands(Dispatcher& d);
void register_account_commands(Dispatcher& d);

}  // namespace br
