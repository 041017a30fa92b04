#pragma once
// The main window: a GTK window holding one WebKit web view that shows the
// embedded page from the app's own scheme, with the command bridge wired in.
#include "app.hpp"
#include "bridge.hpp"
#include "dispatcher.hpp"

#include <functional>
#include <optional>
#include <string>

namespace br::shell {

inline constexpr const char* kScheme = "brindlemar";
inline constexpr const char* kOrigin = "brindlemar://localhost";

// True when `uri` is a page of the app's own origin.
bool is_app_uri(const std::string& uri);

struct WindowOptions {
    std::string title = "Brindlemar Desktop";
    int width = 1100;
    int height = 800;
    // For the window checks only: a script run in the page once it has loaded, after the app's own.
    // Empty in every ordinary start.
    std::string check_script;
};

// Runs the whole windowed life of the process: creates the window, runs
// `setup` once the window exists (no command is served before it returns),
// and serves the page until the window closes. Returns the exit code.
int run_window(App& app, const Dispatcher& dispatcher, const WindowOptions& options,
               const std::function<std::optional<std::string>(App&)>& setup);

// The window is built as a module of its own, loaded beside the binary only
// when a window is asked for: GTK and WebKit are most of the libraries the
// process would otherwise load at every start, preview mode included. The
// module finds the rest of the host in the binary that loads it.
inline constexpr const char* kWindowModule = "brindlemar-window.so";
inline constexpr const char* kRunWindowSymbol = "br_shell_run_window";
using RunWindowEntry = int (*)(App&, const Dispatcher&, const WindowOptions&,
                               const std::function<std::optional<std::string>(App&)>&);

}  // namespace br::shell
