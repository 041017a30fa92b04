#pragma once
// The one HTTP client of the catalogue, the release list and the downloads.
// Every request is held to the same bounds: http and https only, redirects
// included; a connection is given 30 s and a transfer may not crawl below
// 1 KiB/s for a minute; a body may not outgrow its announced length or the
// caller's limit; a caller may set a deadline for the whole transfer.
// Connections are not kept for a next request: a server whose body runs
// past its announced length would leave the surplus where the next answer
// is read.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace br::engine {

inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = std::uint64_t(1) << 30;
inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = std::uint64_t(8) << 20;

struct HttpGet {
    std::string url;
    std::uint64_t max_body = MAX_DOWNLOAD_BYTES;
    // The whole transfer, from the request to the body's end; none when zero.
    std::chrono::milliseconds deadline{0};
    // Called once the final response is known, before any of its body: the
    // status and the announced body length. Returning false reads no body.
    std::function<bool(long status, std::optional<std::uint64_t> length)> on_response;
    // Each piece of the body; an error text stops the transfer.
    std::function<std::optional<std::string>(std::string_view chunk)> on_chunk;
};

enum class HttpOutcome {
    Done,        // the body was read whole
    Unreached,   // no response arrived (a redirect that led nowhere included)
    Stopped,     // on_response declined the body
    BodyFailed,  // the body broke off, stalled or outgrew its bounds
    Refused,     // on_chunk gave an error, which is `error`
};

struct HttpResult {
    HttpOutcome outcome = HttpOutcome::Done;
    long status = 0;
    std::string error;
    std::uint64_t received = 0;
};

HttpResult http_get(const HttpGet& request);

// "404 Not Found"; "<unknown status code>" after a code without a reason phrase.
std::string status_text(long code);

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
