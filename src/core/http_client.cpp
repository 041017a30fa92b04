/*
 * Sends HTTP requests through libcurl, with a new easy handle for each `send` and a share that
 * carries DNS answers and TLS sessions between them. `send` blocks its caller: it sets the options
 * and runs the transfer, during which curl calls back into a Transfer on the stack. That object
 * consults the request's own callbacks, applies the size and time limits, and notes why it
 * stopped. Afterwards `send` weighs those notes against curl's result code to choose the outcome.
 * Separate helpers check an address and put a status code into words.
 */
#include "http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace br {

// The data that transfers on several threads use together, with one mutex for each kind, so that a
// DNS lookup does not wait for a TLS session. The access mode curl passes is ignored: readers lock
// each other out too.
struct HttpClient::Share {
    CURLSH* handle = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Share*>(self)->locks[data % CURL_LOCK_DATA_LAST].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Share*>(self)->locks[data % CURL_LOCK_DATA_LAST].unlock();
    }
};

HttpClient::HttpClient() : m_share(new Share) {
    // A static local is initialised once even when threads race here, so curl's global setup runs
    // a single time and before the first share is made.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)ready;
    m_share->handle = curl_share_init();
    // The lock functions go in before any data is shared, since curl calls them from whichever
    // thread runs a transfer.
    curl_share_setopt(m_share->handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(m_share->handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(m_share->handle, CURLSHOPT_USERDATA, m_share);
    // Connections are not on the shared list, in keeping with `send`, which closes its own after
    // use.
    curl_share_setopt(m_share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(m_share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// A share still in use by a transfer on another thread (one that outlives
// its client at the process's end) is left to the process.
HttpClient::~HttpClient() {
    // While a transfer still uses the share, curl refuses the cleanup; the mutexes must then live
    // on, because curl will still lock them.
    if (curl_share_cleanup(m_share->handle) == CURLSHE_OK) delete m_share;
}

// Never destroyed, so that a transfer still running while the process ends
// never meets a share that is gone.
HttpClient& HttpClient::shared() {
    static auto* client = new HttpClient;
    return *client;
}

namespace {

using Clock = std::chrono::steady_clock;

// The state of one `send`. It refers to the request without copying it, and curl holds its
// address, so both must stay in place until the transfer returns.
struct Transfer {
    Transfer(const HttpRequest& r, CURL* c) : request(r), curl(c) {}

    const HttpRequest& request;
    CURL* curl;
    // Set once the final status has been read and `on_response` asked; `declined` keeps what it
    // said.
    bool answered = false;
    bool declined = false;
    std::optional<std::uint64_t> length;
    // Text from `on_chunk` when it turned a chunk down; `overflow` is the text for a body past a
    // size limit.
    std::optional<std::string> refusal;
    std::optional<std::string> overflow;
    HttpResult result;
    // Where the heads stand, for the head and body limits.
    bool head_done = false;
    // Not reset by redirects, so the head limit counts from the start of the whole transfer.
    Clock::time_point started = Clock::now();
    Clock::time_point head_at;
    HttpFailure late = HttpFailure::None;

    // The final response is known at its first body byte or, for an empty
    // body, once the transfer is over.
    bool answer() {
        // Later calls repeat the first decision, so `on_response` is asked at most once per
        // transfer.
        if (answered) return !declined;
        answered = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        // Stays negative when the server announced no length, and `length` is then left empty.
        curl_off_t n = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n);
        if (n >= 0) length = static_cast<std::uint64_t>(n);
        declined = request.on_response && !request.on_response(result.status, length);
        return !declined;
    }

    // Returning fewer bytes than were offered makes curl end the transfer with a write error. The
    // reason is therefore stored before each 0 is returned, for `send` to find.
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        if (!t.answer()) return 0;
        const std::uint64_t after = t.result.received + n;
        // A decoded body is longer than the coded length its head announces.
        if (!t.request.decompress && t.length && after > *t.length) {
            t.overflow = "the body is longer than the " + std::to_string(*t.length) + " bytes announced";
            return 0;
        }
        // Tested before the chunk is passed on: with a limit of 100 and 90 bytes received, a chunk
        // of 20 makes 110 and is refused whole, so `on_chunk` never sees bytes past the limit.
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
        // Counted after the chunk was accepted, so `received` leaves out a refused one.
        t.result.received = after;
        return n;
    }

    // Curl hands over one header line at a time, with its line ending, so a blank line arrives as
    // two bytes at most.
    static std::size_t header(char* data, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        // The blank line ends a head; a redirect's head is followed by another.
        if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
            t.head_done = true;
            // Taken again at each blank line, so after a redirect the body limit runs from the
            // latest head.
            t.head_at = Clock::now();
        } else if (t.head_done) {
            t.head_done = false;
        }
        return n;
    }

    // Curl calls this regularly, even while no data moves, which is how a silent server is
    // noticed. A limit of zero is off. A result other than 0 aborts the transfer, and `late` tells
    // `send` which limit ran out.
    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& t = *static_cast<Transfer*>(self);
        const auto now = Clock::now();
        const auto& r = t.request;
        if (!t.head_done && r.head_limit.count() > 0 && now - t.started > r.head_limit) t.late = HttpFailure::HeadLate;
        if (t.head_done && r.body_limit.count() > 0 && now - t.head_at > r.body_limit) t.late = HttpFailure::BodyLate;
        return t.late == HttpFailure::None ? 0 : 1;
    }
};

// Stops made by the callbacks reach curl as write or abort errors and would land in Other here, so
// `send` looks at the Transfer's own notes first.
HttpFailure failure_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return HttpFailure::TimedOut;
        case CURLE_TOO_MANY_REDIRECTS: return HttpFailure::TooManyRedirects;
        case CURLE_UNSUPPORTED_PROTOCOL: return HttpFailure::UnsupportedProtocol;
        default: return HttpFailure::Other;
    }
}

}  // namespace

HttpResult HttpClient::send(const HttpRequest& request) const {
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        HttpResult none;
        none.outcome = HttpOutcome::Unreached;
        none.failure = HttpFailure::NoHandle;
        none.error = none.reason = "cannot start an HTTP request";
        return none;
    }
    Transfer t(request, curl.get());
    // Starts empty, so that a first byte of zero later shows that curl wrote no message of its
    // own.
    char message[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_SHARE, m_share->handle);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // Any other scheme fails as UnsupportedProtocol; redirects have their own list below.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.redirects.follow ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.redirects.limit);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.redirects.protocols.c_str());
    // Keeps curl from using signals for timeouts, which is not fit for a process with many
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    if (request.connect_timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(request.connect_timeout.count()));
    // Covers the whole transfer, redirects included; zero sets no deadline.
    if (request.deadline.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(request.deadline.count()));
    // A transfer slower than the given rate for this many seconds ends as TimedOut, while a long
    // but steady one may go on.
    if (request.stall_seconds > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.stall_bytes_per_second);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.stall_seconds);
    }
    // With decoding on, `write` sees decoded bytes, so `max_body` bounds the unpacked size and not
    // what crossed the network.
    if (request.decompress) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    if (request.head_limit.count() > 0 || request.body_limit.count() > 0) {
        // Curl leaves the progress callback uncalled unless this is switched off.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    }
    curl_slist* lines = nullptr;
    for (const auto& h : request.headers) lines = curl_slist_append(lines, h.c_str());
    // Curl keeps a pointer to the list and does not free it, so it is held here until after the
    // transfer.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(lines, curl_slist_free_all);
    if (lines) curl_easy_setopt(c, CURLOPT_HTTPHEADER, lines);
    if (request.form) {
        // Makes the request a POST. Curl reads the body from the request's own string without a
        // copy, and the size is given so that a zero byte does not cut it short.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.form->c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.form->size()));
    }

    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) {
        // An empty body never went through `write`, so `on_response` may be asked here for the
        // first time. Declining still gives Stopped, although curl itself succeeded.
        if (!t.answer()) {
            t.result.outcome = HttpOutcome::Stopped;
            t.result.failure = HttpFailure::Declined;
        }
        return t.result;
    }
    t.result.reason = curl_easy_strerror(code);
    t.result.detail = message;
    // The Transfer's own reasons come before curl's code: a body over the limit ends as a curl
    // write error, which alone would read as Other. A chunk refused by `on_chunk` does stay Other
    // and is told apart by its outcome.
    t.result.failure = t.overflow                    ? HttpFailure::TooLarge
                       : t.late != HttpFailure::None ? t.late
                       : t.declined                  ? HttpFailure::Declined
                                                     : failure_of(code);
    // The most exact text wins: the size limit, then curl's message for this transfer, then its
    // general text for the code.
    t.result.error = t.overflow ? *t.overflow : message[0] ? t.result.detail : t.result.reason;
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
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // A 302 whose target can't be reached counts as Unreached. A 200 that stalls before its
        // first body byte did answer, so `on_response` is still asked, giving BodyFailed if it
        // accepts and Stopped if not.
        if (status == 0 || (status >= 300 && status <= 399))
            t.result.outcome = HttpOutcome::Unreached;
        else
            t.result.outcome = t.answer() ? HttpOutcome::BodyFailed : HttpOutcome::Stopped;
    } else {
        // A body cut off by a size or time limit after it began also ends as BodyFailed, with
        // `failure` giving the cause.
        t.result.outcome = t.declined ? HttpOutcome::Stopped : HttpOutcome::BodyFailed;
    }
    return t.result;
}

// Parses without sending anything; no value means the address parsed. With no flags set, curl does
// not guess a scheme, so "example.com/a" is an error.
std::optional<std::string> url_syntax_error(const std::string& url) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed) return std::string("cannot parse an address");
    if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK)
        return std::string(curl_url_strerror(uc));
    return std::nullopt;
}

// Returns string literals, so the caller has nothing to free. Codes not listed, such as 306 or
// 599, get the default text.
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

// Pads to three digits: 404 gives "404 Not Found", and 7 gives "007 <unknown status code>".
std::string status_text(long code) {
    std::string digits = std::to_string(code);
    while (digits.size() < 3) digits.insert(digits.begin(), '0');
    return digits + " " + reason_phrase(code);
}

}  // namespace br
