#pragma once
// Which calls of the page may reach a handler. The page's grants are fixed:
// every key below is allowed to the window "main" and only to the app's own
// origin; the opener's grant is narrowed further by its URL scope.
#include <string>
#include <string_view>
#include <vector>

namespace br::shell {

inline constexpr const char* kMainWindow = "main";

enum class Decision {
    Dispatch,  // an application command: goes to the command dispatcher
    Plugin,    // a granted plugin command: goes to its plugin
    Refused,   // answered "Command {} not allowed by ACL"
};

struct Caller {
    bool local_origin;  // the page was served from the embedded assets
    std::string window_label;
};

Decision decide(std::string_view command, const Caller& caller);

std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

// The resolved table: every plugin command key the page is granted, sorted.
const std::vector<std::string>& granted_keys();

}  // namespace br::shell
