#pragma once
// The application's own commands, and the table of every command the host
// offers the page, which adds each module's through that module's header.
#include "dispatcher.hpp"

namespace br {

void register_host_queries(Dispatcher& d);
void register_settings_commands(Dispatcher& d);
void register_export_commands(Dispatcher& d);
void register_engine_management_commands(Dispatcher& d);
void register_account_commands(Dispatcher& d);

// Every command the host offers the page.
void register_commands(Dispatcher& dispatcher);

}  // namespace br
