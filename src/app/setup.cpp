// Stand-in until application setup lands: the app directory only.
#include "setup.hpp"

#include <cstdlib>

namespace br {

std::optional<std::string> app_setup(App& app) {
    const char* dir = std::getenv("BR_APP_DIR");
    std::filesystem::path p = dir && *dir ? dir : std::filesystem::temp_directory_path() / "brindlemar-app";
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    app.set_app_dir(p);
    return std::nullopt;
}

}  // namespace br
