#pragma once
// Addresses and forms as the exchanges build them, over libcurl's URL API.
#include <curl/curl.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace br::account {

struct Url {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u{curl_url(), curl_url_cleanup};

    bool set(const std::string& text) {
        return u && curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    }
    std::string part(CURLUPart which) const {
        char* v = nullptr;
        if (curl_url_get(u.get(), which, &v, 0) != CURLUE_OK || !v) return {};
        std::string s(v);
        curl_free(v);
        return s;
    }
    // Appends name=value to the query, form-encoded (a space becomes '+').
    void append(const std::string& name, const std::string& value) {
        std::string pair = name + "=" + value;
        curl_url_set(u.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE);
    }
};

// The pairs as an application/x-www-form-urlencoded body, in their order.
std::string form_body(std::initializer_list<std::pair<std::string, std::string>> pairs);

}  // namespace br::account
