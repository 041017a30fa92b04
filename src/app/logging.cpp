/*
 * Writes log records to standard output, flushing after each, and maps the page's numeric levels
 * onto the host's three.
 */
#include "logging.hpp"

#include <cstdio>

namespace br {

void log(Level level, const std::string& target, const std::string& message) {
    const char* name = level == Level::Error ? "ERROR" : level == Level::Warn ? "WARN" : "INFO";
    std::fprintf(stdout, "[%s][%s] %s\n", target.c_str(), name, message.c_str());
    std::fflush(stdout);
}

void log_from_page(const nlohmann::ordered_json& record) {
    // A record without a level counts as 3, Info; 4 is Warn, 5 and up Error.
    int level = record.value("level", 3);
    std::string message = record.value("message", std::string());
    log(level >= 5 ? Level::Error : level == 4 ? Level::Warn : Level::Info, "webview", message);
}

}  // namespace br
