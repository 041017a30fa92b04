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
};

// Runs the whole windowed life of the process: creates the window, runs
// `setup` once the window exists (no command is served before it returns),
// and serves the page until the window closes. Returns the exit code.
int run_window(App& app, const Dispatcher& dispatcher, const WindowOptions& options,
               const std::function<std::optional<std::string>(App&)>& setup);

}  // namespace br::shell
