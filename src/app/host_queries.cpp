// What the page asks about the host it runs in: the build, the platform,
// and (for developers) whether an address answers over HTTP.
#include "build_info.hpp"
#include "commands.hpp"

#include <curl/curl.h>

#include <memory>

namespace br {

namespace {

const char* reason_phrase(long code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Stops the transfer at the first byte of the body: only the status counts.
size_t discard_body(char*, size_t, size_t, void* userdata) {
    *static_cast<bool*>(userdata) = true;
    return 0;
}

}  // namespace

// The status an address answers with, or why it answered none.
static Result<long> net_probe(const std::string& url) {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)ready;

    // An address must carry its scheme; libcurl would otherwise guess one.
    std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
    if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK)
        return Error{ErrorCode::Failed, "builder error for url (" + url + "): " + curl_url_strerror(uc)};

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return Error{ErrorCode::Failed, "builder error for url (" + url + "): cannot create an HTTP client"};
    char detail[CURL_ERROR_SIZE] = {};
    bool stopped = false;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // The client's defaults: 30 seconds in all, ten redirects, Accept */*,
    // proxies from the environment. Only http and https are spoken, also
    // after a redirect: libcurl would otherwise read file:// and others.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &stopped);

    CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if ((rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && stopped)) && code > 0) return code;

    std::string kind = rc == CURLE_OPERATION_TIMEDOUT     ? "operation timed out"
                       : rc == CURLE_TOO_MANY_REDIRECTS   ? "error following redirect"
                       : rc == CURLE_UNSUPPORTED_PROTOCOL ? "builder error"
                                                          : "error sending request";
    std::string cause = curl_easy_strerror(rc);
    if (*detail) cause += ": " + std::string(detail);
    return Error{ErrorCode::Failed, kind + " for url (" + url + "): " + cause};
}

// The probe's answer is a text the page shows as it is, the outcome in its
// first word: "ok: 200 OK", or "err: " and why.
static std::string net_probe_text(const Result<long>& status) {
    if (!status) return "err: " + status.error().message;
    return "ok: " + std::to_string(status.value()) + " " + reason_phrase(status.value());
}

void register_host_queries(Dispatcher& d) {
    d.add("build_info", Runs::Sync, [](App&, const Args&) { return BuildInfo::current().to_json(); });
    // This build runs on Linux and says so.
    d.add("host_platform", Runs::Sync, [](App&, const Args&) { return Json("linux"); });
    // A probe may wait up to 30 s for an answer: on a thread of its own.
    d.add("net_probe", Runs::Async,
          [](App&, const Args& a) { return Json(net_probe_text(net_probe(a.get<std::string>("url")))); });
}

}  // namespace br
