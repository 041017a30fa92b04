#pragma once
// Log records at the levels error, warn and info, each with a target
// (a module path such as brindlemar_desktop_lib::store).
#include <nlohmann/json.hpp>

#include <string>

namespace br {

enum class Level { Error, Warn, Info };

void log(Level level, const std::string& target, const std::string& message);

inline void log_error(const std::string& target, const std::string& message) { log(Level::Error, target, message); }
inline void log_warn(const std::string& target, const std::string& message) { log(Level::Warn, target, message); }
inline void log_info(const std::string& target, const std::string& message) { log(Level::Info, target, message); }

// A record the page forwards through the log plugin ({level, message, ...}).
void log_from_page(const nlohmann::ordered_json& record);

}  // namespace br
