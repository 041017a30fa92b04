#pragma once
// What the preview server reads from a request's headers, and how it sends
// its answers.
#include <httplib.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace br::preview {

// {"error": text}, the body of every refusal.
std::string error_body(const std::string& text);

// The body size a request declares; a chunked body, whose size is known
// only once it is read, is counted as the largest allowed.
std::size_t declared_body(const httplib::Request& req);

bool is_json_content_type(const std::string& value);

std::string lower(std::string_view s);

// True when an Accept-Encoding value takes Brotli ("br", not "br;q=0").
bool accepts_brotli(std::string_view header);

// Sends `body` as it is: the library compresses a plain body itself when the
// client accepts it, which for the stored assets would compress them twice
// and for every reply would cost more time than it saves on the loopback.
void send_as_is(httplib::Response& res, std::shared_ptr<const std::string> owner, std::string_view body,
                const std::string& type);
void send_text(httplib::Response& res, std::string text, const std::string& type);
void send_error(httplib::Response& res, int status, const std::string& text);

}  // namespace br::preview
