#pragma once
// The peer link's commands: offers, joins and the messages between them.
#include "dispatcher.hpp"

namespace br {

void register_peer_commands(Dispatcher& d);

}  // namespace br
