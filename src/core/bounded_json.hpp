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

// The library's own reader of a document into a value, refusing a container
// opened inside kMaxJsonDepth others. (The library's parse callback would do
// the same, but costs several times the plain parse on a long document.)
template <typename J>
class BoundedDomReader : public nlohmann::detail::json_sax_dom_parser<J> {
    using Base = nlohmann::detail::json_sax_dom_parser<J>;

public:
    using Base::Base;
    bool start_object(std::size_t n) {
        enter();
        return Base::start_object(n);
    }
    bool start_array(std::size_t n) {
        enter();
        return Base::start_array(n);
    }
    bool end_object() {
        --m_open;
        return Base::end_object();
    }
    bool end_array() {
        --m_open;
        return Base::end_array();
    }

private:
    void enter() {
        // `m_open` counts the containers already open around this one.
        if (m_open >= kMaxJsonDepth) throw JsonTooDeep();
        ++m_open;
    }
    int m_open = 0;
};

// Parses `text` as one JSON value. Throws JsonTooDeep for nesting beyond the
// limit and nlohmann::json::parse_error for text that is not JSON.
template <typename J>
J parse_bounded(std::string_view text) {
    J value;
    BoundedDomReader<J> reader(value);
    J::sax_parse(text.begin(), text.end(), &reader);
    return value;
}

}  // namespace br
