/*
 * Builds bounded GET requests, reads whole documents into memory and resolves links.
 * fetch_document starts from published_get, lowers its body limit and lets callbacks collect the
 * body while the shared client runs the transfer. Addresses for requests and for links both pass
 * through url_input, so they are read alike.
 */
#include "fetch.hpp"

#include <curl/curl.h>

#include <memory>

namespace br::engine {

HttpRequest published_get(const std::string& url) {
    HttpRequest get;
    get.url = url_input(url);
    get.redirects.limit = 20;
    get.connect_timeout = std::chrono::seconds(30);
    get.stall_bytes_per_second = 1024;
    get.stall_seconds = 60;
    get.max_body = MAX_DOWNLOAD_BYTES;
    return get;
}

Document fetch_document(const std::string& url, const std::string& what) {
    Document doc;
    HttpRequest get = published_get(url);
    get.max_body = MAX_DOCUMENT_BYTES;
    get.on_response = [](long status, std::optional<std::uint64_t>) { return status >= 200 && status <= 299; };
    // Chunks go straight into doc, so after a transfer that broke off, body may hold the part that
    // came first.
    get.on_chunk = [&doc](std::string_view chunk) -> std::optional<std::string> {
        doc.body.append(chunk);
        return std::nullopt;
    };
    HttpResult r = HttpClient::shared().send(get);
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
    // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so as edge
    // characters, where char is signed.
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
    if (curl_url_set(u.get(), CURLUPART_URL, url_input(base).c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, url_input(reference).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    char* out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
    std::string text(out);
    curl_free(out);
    return text;
}

}  // namespace br::engine
