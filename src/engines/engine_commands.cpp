// Stand-in until the engine runner lands.
#include "module_commands.hpp"

namespace br {

void register_engine_commands(Dispatcher& d) {
    d.add("list_engines", Runs::Sync, [](App&, const Args&) { return Json::array(); });
    d.add("engine_request", Runs::Async, unavailable("the engine runner"));
    for (const char* n : {"engine_source", "set_use_dev_engine_file", "list_installed_engines", "engines_directory"})
        d.add(n, Runs::Sync, unavailable("the engine runner"));
}

}  // namespace br
