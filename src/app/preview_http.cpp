/*
 * Interprets the headers that decide how a request is treated, and builds replies. Every reply
 * goes out through send_as_is as a content provider, send_text and send_error being layers on top
 * of it.
 */
#include "preview_http.hpp"

#include "command.hpp"
#include "preview_limits.hpp"
#include "text.hpp"

#include <cctype>
#include <cstdlib>

namespace br::preview {

std::string error_body(const std::string& text) { return dump_lenient(Json{{"error", text}}); }

std::size_t declared_body(const httplib::Request& req) {
    if (req.has_header("Content-Length"))
        return static_cast<std::size_t>(std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10));
    return req.has_header("Transfer-Encoding") ? kMaxBodyBytes : 0;
}

bool is_json_content_type(const std::string& value) {
    // Drops parameters such as "; charset=utf-8"; with no semicolon, find gives npos and substr
    // keeps the whole value.
    std::string media = value.substr(0, value.find(';'));
    while (!media.empty() && media.back() == ' ') media.pop_back();
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 may
    // be.
    for (auto& c : media) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return media == "application/json";
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool accepts_brotli(std::string_view header) {
    while (!header.empty()) {
        auto comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        // Moves on before the item is examined, so the continue below cannot loop on the same
        // item.
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        auto semi = item.find(';');
        if (lower(trim_http_space(item.substr(0, semi))) != "br") continue;
        if (semi == std::string_view::npos) return true;
        std::string params = lower(item.substr(semi + 1));
        // The first "br" item decides: "br;q=0.5" gives 0.5 and is accepted, "br;q=0.0" gives 0
        // and is not, and "br; level=11" has no q and is accepted.
        auto q = params.find("q=");
        return q == std::string::npos || std::strtod(params.c_str() + q + 2, nullptr) > 0;
    }
    return false;
}

// The provider runs after this returns, and body is only a view: owner keeps its bytes alive until
// then. With a null owner the caller must ensure that they last.
void send_as_is(httplib::Response& res, std::shared_ptr<const std::string> owner, std::string_view body,
                const std::string& type) {
    res.set_content_provider(body.size(), type,
                             [owner = std::move(owner), body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(body.data() + offset, length);
                             });
}

void send_text(httplib::Response& res, std::string text, const std::string& type) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    // Moving the shared pointer does not move the string, so the view stays valid.
    std::string_view view = *owned;
    send_as_is(res, std::move(owned), view, type);
}

void send_error(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    send_text(res, error_body(text), "application/json");
}

}  // namespace br::preview
