#pragma once
// Opens addresses in the system's default handler, within the page's scope:
// only https addresses on the vendor's host, with any path.
#include <chrono>
#include <string>
#include <vector>

namespace br::shell {

// True when `url` parses as https on exactly the vendor host, with no user
// information and no port other than the default.
bool url_in_scope(const std::string& url, const std::string& vendor_host);

// Starts the opener program with the address as its one argument (an
// argument vector, never a shell). The error text on failure.
std::string spawn_opener(const std::string& url);

// Starts the opener on `url` and reads its exit within `grace`: a non-zero
// exit is "xdg-open could not open the default browser (code N)"; one still
// running counts as opened. The error text, or empty.
std::string open_in_browser(const std::string& url, std::chrono::milliseconds grace = std::chrono::seconds(3));

}  // namespace br::shell
