#pragma once
// The setup hook: runs once, after the main window exists and before any
// command is served. Moves legacy data, installs logging, opens the store
// and registers the managed states in the order Store, Supervisor,
// PeerState, Account. Fails with the error text when setup fails.
#include "app.hpp"
#include "dispatcher.hpp"

#include "result.hpp"

#include <filesystem>
#include <string>

namespace br {

Result<void> app_setup(App& app);

// What a failed setup has to tell the user: the sentence it logged, and the
// log file that holds it (empty when nothing could be logged).
struct SetupFailure {
    std::string sentence;
    std::filesystem::path log_file;
};
// The same, filling `failure` when setup fails.
Result<void> app_setup(App& app, SetupFailure& failure);

// Asks the store once, answered to nobody, for what the home screen reads
// from it first (the archive's list of matches), so that its server has planned the read before the page
// asks: the page's own first call is then as quick as the later ones. For
// after a setup that succeeded; the page's calls need not wait for it.
void warm_store(App& app, const Dispatcher& dispatcher);

// Installs the logger over the shell's log folder and the app directory's
// `logs`; on failure says why on the error output. True when installed.
bool setup_logging(const App& app);

}  // namespace br
