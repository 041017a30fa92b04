#pragma once
// The run's preview token, and the check of it on each request.
#include <httplib.h>

#include <string>

namespace br {

// A fresh token: 32 random bytes in URL-safe Base64 without padding.
std::string new_preview_token();

namespace preview {

// The page and its files are served to anyone who may reach the server;
// a command needs the run's token as a bearer credential, and the event
// stream (which a browser opens without headers of its own) in its query.
bool authorized(const httplib::Request& req, const std::string& token);

}  // namespace preview
}  // namespace br
