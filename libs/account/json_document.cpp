/*
 * Parses text into JSON under two extra rules, a limit on nesting and no repeated member names, by
 * watching the parser's events. A broken rule throws out of the parse, so no partial document is
 * returned.
 */
#include "json_document.hpp"

#include "bounded_json.hpp"

#include <set>
#include <stdexcept>
#include <vector>

namespace br::account {

using nlohmann::detail::parse_event_t;

Json parse_document(std::string_view text) {
    // One set of names for each object now open. Arrays add none, so `back()` is the innermost
    // object and `{"a":{"x":1},"b":{"x":2}}` passes.
    std::vector<std::set<std::string>> open;
    Json::parser_callback_t check = [&open](int depth, parse_event_t event, Json& parsed) {
        if (event == parse_event_t::object_start || event == parse_event_t::array_start) {
            if (depth >= kMaxJsonDepth) throw JsonTooDeep();
            if (event == parse_event_t::object_start) open.emplace_back();
        } else if (event == parse_event_t::object_end) {
            open.pop_back();
        } else if (event == parse_event_t::key) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (!open.back().insert(key).second) throw std::invalid_argument("duplicate member `" + key + "`");
        }
        return true;
    };
    return Json::parse(text.begin(), text.end(), check);
}

}  // namespace br::account
