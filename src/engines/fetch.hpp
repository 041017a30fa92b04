#pragma once
// Fetching what the vendor publishes (the catalogue, the release list, the
// engines' releases) through the process's shared client. Every request is
// held to the same bounds: redirects included; a connection is given 30 s
// and a transfer may not crawl below 1 KiB/s for a minute; a body may not
// outgrow its announced length or the caller's limit; a caller may set a
// deadline for the whole transfer.
#include "http_client.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace br::engine {

inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = std::uint64_t(1) << 30;
inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = std::uint64_t(8) << 20;

// A GET of `url` (read as url_input reads it) with the bounds above and a
// body of at most MAX_DOWNLOAD_BYTES; the caller adds its deadline and callbacks.
HttpRequest published_get(const std::string& url);

// A whole document of at most MAX_DOCUMENT_BYTES, with the texts of `what`
// ("the engine catalogue", "the release list") for each way it can fail.
struct Document {
    std::string body;
    std::optional<std::string> error;
};
Document fetch_document(const std::string& url, const std::string& what);

// An address as a browser's URL parser reads it: the C0 controls and spaces
// at either end dropped, and every tab and line break inside. Every request
// and every resolution takes its addresses through it, so " http://…" is
// the address it names and the text shown keeps what was set.
std::string url_input(std::string_view address);

// `reference` resolved against `base` as a browser would; nothing when either fails.
std::optional<std::string> resolve_url(const std::string& base, const std::string& reference);

}  // namespace br::engine
