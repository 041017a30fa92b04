#pragma once
// The setup hook: runs once, after the main window exists and before any
// command is served. Moves legacy data, installs logging, opens the store
// and registers the managed states in the order Store, Supervisor,
// PeerState, Account. Returns the error text when setup fails.
#include "app.hpp"

#include <optional>
#include <string>

namespace br {

std::optional<std::string> app_setup(App& app);

// Installs the logger over the shell's log folder and the app directory's
// `logs`; on failure says why on the error output. True when installed.
bool setup_logging(const App& app);

}  // namespace br
