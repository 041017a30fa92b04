/*
 * Performs blocking HTTP GETs with libcurl and turns each way a transfer can end into one outcome
 * and an error text. A request gets its own curl handle and a Transfer on the stack; curl hands
 * body pieces to Transfer::write, which puts the response to the caller once, enforces the size
 * bounds and passes the bytes on. Returning 0 from that callback aborts the transfer, so the
 * reason is stored first and read back after curl_easy_perform. Handles share name lookups and TLS
 * sessions through one process-wide object, whose first use also initialises libcurl. Document
 * fetching and URL resolution are built on the same pieces.
 */
#include "http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace br::engine {

namespace {

// The process's one client: libcurl set up once, and one share of name
// lookups and TLS sessions for every request, from any thread.
class SharedClient {
public:
    // A function-local static is constructed once even when threads race here. http_get calls this
    // before it creates a handle, so global initialisation comes first.
    static SharedClient& get() {
        static SharedClient client;
        return client;
    }
    CURLSH* share() const { return m_share; }

private:
    SharedClient() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_share = curl_share_init();
        // The lock callbacks and their user data are set before any data is shared, as handles on
        // different threads will use the share at the same time.
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &SharedClient::lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &SharedClient::unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // One mutex serves each kind of shared data. The requested access, shared or single, is
    // ignored, so readers exclude each other too. The modulo keeps the index inside m_locks, and
    // unlock must compute the same one.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedClient*>(self)->m_locks[data % kLocks].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedClient*>(self)->m_locks[data % kLocks].unlock();
    }
    static constexpr int kLocks = CURL_LOCK_DATA_LAST;
    CURLSH* m_share = nullptr;
    std::mutex m_locks[kLocks];
};

// State of one request, handed to curl as the callback's user pointer. It refers to the request
// and the handle without owning them, so both must outlive the transfer.
struct Transfer {
    const HttpGet& request;
    CURL* curl;
    // Set on the first call of answer(), which keeps on_response to one call per request.
    bool answered = false;
    bool declined = false;
    // Empty when the server announced no length; then only max_body bounds the body.
    std::optional<std::uint64_t> length;
    // refusal holds on_chunk's own error and overflow a broken size bound. At most one is set,
    // since either ends the transfer.
    std::optional<std::string> refusal;
    std::optional<std::string> overflow;
    HttpResult result;

    // The final response is known at its first body byte or, for an empty
    // body, once the transfer is over.
    bool answer() {
        if (answered) return !declined;
        answered = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        // curl reports an unknown length as -1. Starting from -1 gives the same result if the
        // query itself fails.
        curl_off_t n = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n);
        if (n >= 0) length = static_cast<std::uint64_t>(n);
        // A request without on_response accepts every status, error statuses included.
        declined = request.on_response && !request.on_response(result.status, length);
        return !declined;
    }

    static std::size_t write(char* data, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        if (!t.answer()) return 0;
        // Bounds are tested before the piece is passed on. With 10 bytes announced and 8 received,
        // a piece of 4 gives 12 and is dropped whole: on_chunk does not see it and received stays
        // 8.
        const std::uint64_t after = t.result.received + n;
        if (t.length && after > *t.length) {
            t.overflow = "the body is longer than the " + std::to_string(*t.length) + " bytes announced";
            return 0;
        }
        if (after > t.request.max_body) {
            t.overflow = "the body is longer than " + std::to_string(t.request.max_body) + " bytes";
            return 0;
        }
        if (t.request.on_chunk) {
            if (auto err = t.request.on_chunk(std::string_view(data, n))) {
                t.refusal = std::move(*err);
                return 0;
            }
        }
        t.result.received = after;
        return n;
    }
};

}  // namespace

HttpResult http_get(const HttpGet& request) {
    auto& client = SharedClient::get();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    Transfer t{request, curl.get(), false, false, std::nullopt, std::nullopt, std::nullopt, HttpResult{}};
    // Zeroed because text() checks the first byte to see whether curl wrote a detailed message; if
    // not, the general text for the code is used.
    char message[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_SHARE, client.share());
    const std::string address = url_input(request.url);
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 20L);
    // Keeps libcurl from using signals for its timeouts, which would not work with requests on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    if (request.deadline.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(request.deadline.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    const CURLcode code = curl_easy_perform(c);
    auto text = [&] { return message[0] ? std::string(message) : std::string(curl_easy_strerror(code)); };
    if (code == CURLE_OK) {
        // With an empty body the write callback never ran, so on_response is asked here. A 404
        // without a body can thus still end as Stopped.
        if (!t.answer()) t.result.outcome = HttpOutcome::Stopped;
        return t.result;
    }
    // When a bound was broken, curl itself knows only that the callback failed, so the stored text
    // takes precedence. A refusal then replaces either.
    t.result.error = t.overflow ? *t.overflow : text();
    if (t.refusal) {
        t.result.outcome = HttpOutcome::Refused;
        t.result.error = *t.refusal;
    } else if (!t.answered) {
        // No body byte came: either no response at all, or one whose body
        // broke off (or stalled) before it began. A redirect's status is
        // still the last one seen when following it failed (a loop, a scheme
        // other than http and https, a host that does not answer): the
        // address led to no answer.
        long status = 0;
        // The status is read into a local: result.status is filled only by answer(), so an
        // Unreached result keeps 0 even when a redirect was seen.
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status == 0 || (status >= 300 && status <= 399))
            t.result.outcome = HttpOutcome::Unreached;
        else
            t.result.outcome = t.answer() ? HttpOutcome::BodyFailed : HttpOutcome::Stopped;
    } else {
        // A declined body also reaches curl as a failed write, so it is told apart here from a
        // body that really broke off or outgrew its bounds.
        t.result.outcome = t.declined ? HttpOutcome::Stopped : HttpOutcome::BodyFailed;
    }
    return t.result;
}

std::string status_text(long code) {
    static const std::pair<long, const char*> kReasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // Padded to three digits, so 0 becomes "000" and 7 becomes "007".
    std::string digits = std::to_string(code);
    while (digits.size() < 3) digits.insert(digits.begin(), '0');
    for (const auto& [n, reason] : kReasons)
        if (n == code) return digits + " " + reason;
    return digits + " <unknown status code>";
}

// After BodyFailed the body may still hold the pieces that arrived first, so callers must look at
// error before using it.
Document fetch_document(const std::string& url, const std::string& what) {
    Document doc;
    HttpGet get;
    get.url = url;
    get.max_body = MAX_DOCUMENT_BYTES;
    get.on_response = [](long status, std::optional<std::uint64_t>) { return status >= 200 && status <= 299; };
    get.on_chunk = [&doc](std::string_view chunk) -> std::optional<std::string> {
        doc.body.append(chunk);
        return std::nullopt;
    };
    HttpResult r = http_get(get);
    // on_chunk here never returns an error, so Refused cannot occur; it is listed to keep the
    // switch complete.
    switch (r.outcome) {
        case HttpOutcome::Done:
        case HttpOutcome::Refused: break;
        case HttpOutcome::Unreached: doc.error = "cannot reach " + what + " at " + url + ": " + r.error; break;
        case HttpOutcome::Stopped: doc.error = what + " at " + url + " answered HTTP " + status_text(r.status); break;
        case HttpOutcome::BodyFailed: doc.error = "cannot read " + what + " at " + url + ": " + r.error; break;
    }
    return doc;
}

std::string url_input(std::string_view address) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // edge characters, which would eat UTF-8 text at the ends.
    auto edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!address.empty() && edge(address.front())) address.remove_prefix(1);
    while (!address.empty() && edge(address.back())) address.remove_suffix(1);
    std::string out;
    for (char c : address)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

std::optional<std::string> resolve_url(const std::string& base, const std::string& reference) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
    // The order matters: setting a URL on a handle that already holds one resolves it against the
    // first. With base path /a/b.json, "c.zip" gives /a/c.zip.
    if (curl_url_set(u.get(), CURLUPART_URL, url_input(base).c_str(), 0) != CURLUE_OK) return std::nullopt;
    // The flag lets a reference with a scheme curl does not support resolve as well; http_get
    // limits the schemes when a request is made.
    if (curl_url_set(u.get(), CURLUPART_URL, url_input(reference).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    char* out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
    // The text belongs to libcurl, so it is copied before curl_free releases it.
    std::string text(out);
    curl_free(out);
    return text;
}

}  // namespace br::engine
