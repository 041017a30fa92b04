#pragma once
// The engine runner's commands: the engine list, engine requests, the engine
// source and the installed engines.
#include "dispatcher.hpp"

namespace br {

void register_engine_commands(Dispatcher& d);

}  // namespace br
