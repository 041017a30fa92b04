#pragma once
// The host's one HTTP client, over libcurl. Every request speaks http and
// https only, checks certificates against the system's roots and takes its
// proxy from the environment (http_proxy, https_proxy, no_proxy), as libcurl
// does by default. What differs between uses (redirects and their limit,
// time limits, a body's bounds) is an option of the request.
//
// Connections are not kept for a next request: a server whose body runs
// past its announced length would leave the surplus where the next answer
// is read.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace br {

struct HttpRedirects {
    bool follow = true;
    long limit = 10;
    // The schemes a redirect may lead to, as libcurl names them.
    std::string protocols = "http,https";
};

struct HttpRequest {
    std::string url;
    // A POST of this application/x-www-form-urlencoded body; else a GET.
    std::optional<std::string> form;
    // Extra header lines, "Name: value".
    std::vector<std::string> headers;
    HttpRedirects redirects;
    // None of the time limits applies when zero.
    std::chrono::milliseconds connect_timeout{0};
    // The whole transfer, from the request to the body's end.
    std::chrono::milliseconds deadline{0};
    // The head of the final response, from the request; then its body, from the head.
    std::chrono::milliseconds head_limit{0};
    std::chrono::milliseconds body_limit{0};
    // A transfer slower than `stall_bytes_per_second` for `stall_seconds` ends.
    long stall_bytes_per_second = 0;
    long stall_seconds = 0;
    // Asks for any content coding libcurl can decode, and decodes it. A body
    // that is not decoded may not outgrow the length its head announces.
    bool decompress = false;
    std::uint64_t max_body = std::numeric_limits<std::uint64_t>::max();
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

// What ended a transfer early, for callers that name the kinds apart.
enum class HttpFailure {
    None,
    NoHandle,  // libcurl could not start a request
    Declined,  // on_response declined the body
    TooLarge,  // the body outgrew `max_body` or its announced length
    HeadLate,  // `head_limit` passed
    BodyLate,  // `body_limit` passed
    TimedOut,  // a libcurl time limit passed
    TooManyRedirects,
    UnsupportedProtocol,  // a scheme other than those allowed
    Other,
};

struct HttpResult {
    HttpOutcome outcome = HttpOutcome::Done;
    HttpFailure failure = HttpFailure::None;
    long status = 0;
    // The description of a failure: the body's bound that was passed, an
    // on_chunk error, else libcurl's message (its detail when it has one).
    std::string error;
    // libcurl's text for the failure's code, and its detail (may be empty).
    std::string reason;
    std::string detail;
    std::uint64_t received = 0;
};

// A client: libcurl set up once, and one share of name lookups and TLS
// sessions for the requests it sends, from any thread.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The process's client of the catalogue, the release list and the
    // downloads: built once, by the first caller, and kept to the end.
    static HttpClient& shared();

    // Blocks until the transfer ends.
    HttpResult send(const HttpRequest& request) const;

private:
    struct Share;
    Share* m_share;
};

// libcurl's reason for refusing an address, or none when it parses.
std::optional<std::string> url_syntax_error(const std::string& url);

// The standard reason phrase of a status code, or "<unknown status code>".
const char* reason_phrase(long code);
// "404 Not Found": the code in three digits, a space and its reason phrase.
std::string status_text(long code);

}  // namespace br
