#pragma once
// Opens addresses in the system's default handler, within the page's scope:
// only https addresses on the vendor's host, with any path.
#include <string>
#include <vector>

namespace br::shell {

// True when `url` parses as https on exactly the vendor host, with no user
// information and no port other than the default.
bool url_in_scope(const std::string& url, const std::string& vendor_host);

// Starts the opener program with the address as its one argument (an
// argument vector, never a shell). The error text on failure.
std::string spawn_opener(const std::string& url);

}  // namespace br::shell
