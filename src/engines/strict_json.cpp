#include "strict_json.hpp"

#include <set>
#include <stdexcept>

namespace br::engine {

namespace {

// Walks the parse events only to find a member named twice in one object.
struct DuplicateFinder : nlohmann::json_sax<Json> {
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    std::string error_text;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        keys.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        if (!keys.back().insert(k).second) {
            duplicate = k;
            return false;
        }
        return true;
    }
    bool end_object() override {
        keys.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error_text = ex.what();
        return false;
    }
};

}  // namespace

std::string kind_of(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

Json parse_strict(const std::string& raw) {
    std::string_view text(raw);
    while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    DuplicateFinder finder;
    bool ok = Json::sax_parse(text.begin(), text.end(), &finder);
    if (!finder.duplicate.empty()) throw std::runtime_error("duplicate field `" + finder.duplicate + "`");
    if (!ok) throw std::runtime_error(finder.error_text.empty() ? "not valid JSON" : finder.error_text);
    return Json::parse(text.begin(), text.end());
}

StrictObject::StrictObject(const Json& value, std::string what) : m_value(value), m_what(std::move(what)) {
    if (!value.is_object()) throw std::runtime_error("invalid type: " + kind_of(value) + ", expected " + m_what);
}

const Json* StrictObject::member(const char* key) const {
    auto it = m_value.find(key);
    return it == m_value.end() ? nullptr : &*it;
}

const Json& StrictObject::required(const char* key) const {
    const Json* v = member(key);
    if (!v) throw std::runtime_error(std::string("missing field `") + key + "` in " + m_what);
    return *v;
}

std::string StrictObject::string(const char* key) const {
    const Json& v = required(key);
    if (!v.is_string())
        throw std::runtime_error(std::string("invalid type for `") + key + "`: " + kind_of(v) + ", expected a string");
    return v.get<std::string>();
}

const Json* StrictObject::optional_sequence(const char* key) const {
    const Json* v = member(key);
    if (v && !v->is_array())
        throw std::runtime_error(std::string("invalid type for `") + key + "`: " + kind_of(*v) + ", expected a sequence");
    return v;
}

const Json& StrictObject::sequence(const char* key) const {
    required(key);
    return *optional_sequence(key);
}

std::vector<std::string> StrictObject::strings_or_empty(const char* key) const {
    const Json* v = optional_sequence(key);
    if (!v) return {};
    std::vector<std::string> out;
    for (const auto& item : *v) {
        if (!item.is_string())
            throw std::runtime_error(std::string("invalid type for an element of `") + key + "`: " + kind_of(item) +
                                     ", expected a string");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<std::string> StrictObject::optional_string(const char* key) const {
    const Json* v = member(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string())
        throw std::runtime_error(std::string("invalid type for `") + key + "`: " + kind_of(*v) + ", expected a string");
    return v->get<std::string>();
}

std::optional<std::uint64_t> StrictObject::optional_count(const char* key) const {
    const Json* v = member(key);
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer())
        throw std::runtime_error(std::string("invalid value for `") + key + "`: " + kind_of(*v) +
                                 ", expected a non-negative integer");
    throw std::runtime_error(std::string("invalid type for `") + key + "`: " + kind_of(*v) +
                             ", expected a non-negative integer");
}

}  // namespace br::engine
