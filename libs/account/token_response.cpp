// The token endpoint's and the userinfo endpoint's replies, and when a
// token expires.
#include "account/oidc.hpp"

#include "json_document.hpp"

#include <limits>

namespace br::account {

TokenResponse parse_token_response(std::string_view text) {
    Members m(text, ErrorKind::BadResponse);
    TokenResponse t;
    t.access_token = m.string("access_token");
    t.refresh_token = m.optional_string("refresh_token");
    t.id_token = m.optional_string("id_token");
    auto it = m.doc().find("expires_in");
    if (it == m.doc().end() || it->is_null()) m.fail("missing member `expires_in`");
    if (it->is_number_unsigned()) {
        t.expires_in = it->get<std::uint64_t>();
    } else if (it->is_number_float() && it->get<double>() >= 18446744073709551615.0) {
        // Written as an integer too large for the reader: as long as it can be held.
        t.expires_in = std::numeric_limits<std::uint64_t>::max();
    } else {
        m.fail("`expires_in` is not a non-negative integer");
    }
    return t;
}

UserInfo parse_userinfo(std::string_view text) {
    Members m(text, ErrorKind::BadResponse);
    return UserInfo{m.string("sub"), m.optional_string("name"), m.optional_string("email")};
}

std::chrono::steady_clock::time_point expires_at(std::chrono::steady_clock::time_point now, std::uint64_t expires_in) {
    using Clock = std::chrono::steady_clock;
    auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    if (expires_in >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
    return now + std::chrono::seconds(static_cast<std::int64_t>(expires_in));
}

}  // namespace br::account
