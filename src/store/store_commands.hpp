#pragma once
// The store's commands: matches and positions, which wait on the database.
#include "dispatcher.hpp"

namespace br {

void register_store_commands(Dispatcher& d);

}  // namespace br
