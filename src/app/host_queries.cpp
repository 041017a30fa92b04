#include "build_info.hpp"
#include "module_commands.hpp"

namespace br {

void register_host_queries(Dispatcher& d) {
    d.add("build_info", Runs::Sync, [](App&, const Args&) { return BuildInfo::current().to_json(); });
    d.add("host_platform", Runs::Sync, [](App&, const Args&) { return Json("linux"); });
}

}  // namespace br
