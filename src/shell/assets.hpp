#pragma once
// Lookup in the embedded page assets: exact, case-sensitive keys; every get
// decompresses afresh into a new buffer, while `compressed` hands out the
// table's own Brotli bytes for a client that reads them as they are.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace br::assets {

// The decompressed bytes of `key`, or nothing when it is absent (or its
// stream does not decompress). "/" and "" mean "/index.html".
std::optional<std::string> get(std::string_view key);

// The Brotli stream of `key` exactly as the table holds it (for a response
// with "Content-Encoding: br"), or nothing when it is absent. "/" and "" mean
// "/index.html". The bytes live as long as the program.
std::optional<std::string_view> compressed(std::string_view key);

// The key a request path is served from: the page's own routes ("/app" and
// below, which the page handles itself) are the page.
std::string request_key(std::string_view path);

// Every key in the table.
std::vector<std::string> keys();

// The MIME type a response for `key` carries.
std::string mime_type(std::string_view key);

}  // namespace br::assets
