#pragma once
// The setup hook: runs once, after the main window exists and before any
// command is served. Prepares the app directory, logging and the managed
// states. Returns the error text when setup fails.
#include "app.hpp"

#include <optional>
#include <string>

namespace br {

std::optional<std::string> app_setup(App& app);

}  // namespace br
