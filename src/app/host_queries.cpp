// What the page asks about the host it runs in: the build, the platform,
// and (for developers) whether an address answers over HTTP.
#include "build_info.hpp"
#include "commands.hpp"

#include "http_client.hpp"

namespace br {

// The client's defaults: 30 seconds in all, ten redirects, Accept */*,
// proxies from the environment. Each probe builds its own client, so no
// connection or cache survives from one probe to the next. Only the status
// counts: the body is declined at its first byte.
static Result<long> net_probe(const std::string& url) {
    // An address must carry its scheme; libcurl would otherwise guess one.
    if (auto bad = url_syntax_error(url))
        return Error{ErrorCode::Failed, "builder error for url (" + url + "): " + *bad};

    HttpRequest probe;
    probe.url = url;
    probe.redirects.limit = 10;
    probe.deadline = std::chrono::seconds(30);
    probe.on_response = [](long, std::optional<std::uint64_t>) { return false; };
    const HttpResult r = HttpClient().send(probe);
    if (r.failure == HttpFailure::NoHandle)
        return Error{ErrorCode::Failed, "builder error for url (" + url + "): cannot create an HTTP client"};
    if ((r.failure == HttpFailure::None || r.failure == HttpFailure::Declined) && r.status > 0) return r.status;

    std::string kind = r.failure == HttpFailure::TimedOut              ? "operation timed out"
                       : r.failure == HttpFailure::TooManyRedirects    ? "error following redirect"
                       : r.failure == HttpFailure::UnsupportedProtocol ? "builder error"
                                                                       : "error sending request";
    std::string cause = r.reason;
    if (!r.detail.empty()) cause += ": " + r.detail;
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
    d.add("net_probe", Runs::Async, [](App&, const Args& a) -> Result<Json> {
        auto url = a.arg<std::string>("url");
        if (!url) return url.error();
        return Json(net_probe_text(net_probe(url.value())));
    });
}

}  // namespace br
