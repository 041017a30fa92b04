// Stand-in until the local store lands.
#include "module_commands.hpp"

namespace br {

void register_store_commands(Dispatcher& d) {
    for (const char* n : {"list_positions", "save_position", "delete_position", "list_matches", "save_match",
                          "load_match", "delete_match"})
        d.add(n, Runs::Sync, unavailable("the local store"));
}

}  // namespace br
