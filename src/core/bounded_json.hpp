#pragma once
// One reader for every JSON document that comes from outside the host:
// request bodies, engine frames, the settings file and the engine files.
// Nesting is refused while parsing, before any value is built, because the
// library copies, compares and prints values recursively: a deep enough
// document would otherwise exhaust the stack wherever it is next touched.
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace br {

// The deepest nesting accepted in any outside document.
inline constexpr int kMaxJsonDepth = 128;

// Thrown when a document nests deeper than kMaxJsonDepth.
struct JsonTooDeep : std::runtime_error {
    JsonTooDeep() : std::runtime_error("nests deeper than " + std::to_string(kMaxJsonDepth) + " levels") {}
};

// Parses `text` as one JSON value. Throws JsonTooDeep for nesting beyond the
// limit and nlohmann::json::parse_error for text that is not JSON.
template <typename J>
J parse_bounded(std::string_view text) {
    typename J::parser_callback_t guard = [](int depth, nlohmann::detail::parse_event_t event, J&) {
        if (event == nlohmann::detail::parse_event_t::object_start ||
            event == nlohmann::detail::parse_event_t::array_start) {
            // `depth` counts the containers already open around this one.
            if (depth >= kMaxJsonDepth) throw JsonTooDeep();
        }
        return true;
    };
    return J::parse(text.begin(), text.end(), guard);
}

}  // namespace br
