#pragma once
// Lookup in the embedded page assets: exact, case-sensitive keys; every get
// decompresses afresh into a new buffer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace br::assets {

// The decompressed bytes of `key`, or nothing when it is absent (or its
// stream does not decompress). "/" and "" mean "/index.html".
std::optional<std::string> get(std::string_view key);

// The key a request path is served from: the page's own routes ("/app" and
// below, which the page handles itself) are the page.
std::string request_key(std::string_view path);

// Every key in the table.
std::vector<std::string> keys();

// The MIME type a response for `key` carries.
std::string mime_type(std::string_view key);

// The SHA-256 hash of the script bundle, as a content-security source.
std::string script_hash();

}  // namespace br::assets
