/*
 * Builds a form body by appending the pairs to a placeholder URL and returning its encoded query.
 */
#include "url_form.hpp"

namespace br::account {

std::string form_body(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    Url url;
    url.set("http://form.invalid/");
    for (const auto& [name, value] : pairs) url.append(name, value);
    return url.part(CURLUPART_QUERY);
}

}  // namespace br::account
