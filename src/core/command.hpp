#pragma once
// The vocabulary every host module uses to offer commands to the page:
// a reply is a JSON value or an error, a handler fails by returning an
// `Error` with the text the page should see, and `Args` decodes the call's argument object with the
// dispatcher's fixed error texts.
#include "result.hpp"
#include "utf8.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace br {

using Json = nlohmann::ordered_json;

// A value already written as JSON text, such as a long document the store
// builds: it travels to the page as it is, where parsing it into a `Json`
// and writing it out again would cost more than the rest of the command.
// It is held as a tagged binary value, which no command replies otherwise.
constexpr std::uint64_t kJsonTextSubtype = 0x4a;
inline Json json_text(const std::string& text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kJsonTextSubtype);
}
inline bool is_json_text(const Json& v) {
    return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kJsonTextSubtype;
}

struct Reply {
    bool ok = true;
    Json value;                          // when ok
    std::string error;                   // when !ok: the text the page is shown
    ErrorCode code = ErrorCode::Failed;  // when !ok

    static Reply success(Json v) { return Reply{true, std::move(v), {}}; }
    // The text may quote what came from outside (a server's page, a file
    // name): bytes that are not UTF-8 are shown as U+FFFD, so that it can
    // always be written into the page's JSON.
    static Reply failure(std::string_view e) { return Reply{false, nullptr, replace_invalid_utf8(e)}; }
    static Reply failure(const Error& e) { return Reply{false, nullptr, replace_invalid_utf8(e.message), e.code}; }

    // The value as JSON text.
    std::string value_text() const {
        if (!is_json_text(value)) return value.dump();
        const auto& bytes = value.get_binary();
        return std::string(bytes.begin(), bytes.end());
    }
    // The value as `Json`, a JSON text parsed.
    Json value_json() const { return is_json_text(value) ? Json::parse(value_text()) : value; }
};

// The reply as a transport sends it: `ok_head`, the value and "}", or
// `error_head`, the error as a JSON string and "}". A value that cannot be
// written as JSON (a text in it that is not UTF-8) is answered with an error
// instead, so that a call never goes unanswered.
std::string reply_envelope(const Reply& r, std::string_view ok_head, std::string_view error_head);

// A JSON text for `v` that never fails: text that is not UTF-8 is written
// with U+FFFD in place of its bad bytes. For events and error bodies, whose
// writer has no caller to answer.
inline std::string dump_lenient(const Json& v, bool ensure_ascii = false) {
    return v.dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
}

// "a string", "a boolean", "integer `3`": a value's kind as an argument
// error names it.
std::string describe_json_kind(const Json& v);

// Delivers the one reply of a call. May be called from any thread: the
// transport behind it (window or preview server) takes it to where it belongs.
using ReplyFn = std::function<void(Reply)>;

// The argument object of one call. Members are looked up by exact key;
// members a command does not take are ignored. An argument that is missing
// or does not fit is an `Error` with code InvalidArgs and the dispatcher's
// fixed text.
class Args {
public:
    Args(const Json& object, std::string command) : m_object(object), m_command(std::move(command)) {}

    const std::string& command() const { return m_command; }

    // A required argument.
    template <typename T>
    Result<T> arg(const std::string& key) const {
        const Json* v = find(key);
        if (!v) return missing(key);
        return decode<T>(key, *v);
    }

    // An argument that may be null or absent: both give nullopt.
    template <typename T>
    Result<std::optional<T>> optional_arg(const std::string& key) const {
        const Json* v = find(key);
        if (!v || v->is_null()) return std::optional<T>();
        auto decoded = decode<T>(key, *v);
        if (!decoded) return decoded.error();
        return std::optional<T>(std::move(decoded).value());
    }

    // Any JSON value, null included; only absence fails. The value stays the
    // argument object's, so a long one is not copied unless the caller does.
    Result<const Json*> any_arg(const std::string& key) const {
        const Json* v = find(key);
        if (!v) return missing(key);
        return v;
    }

    std::string invalid(const std::string& key, const std::string& why) const {
        return "invalid args `" + key + "` for command `" + m_command + "`: " + why;
    }
    Error invalid_error(const std::string& key, const std::string& why) const {
        return Error{ErrorCode::InvalidArgs, invalid(key, why)};
    }

private:
    const Json* find(const std::string& key) const {
        if (!m_object.is_object()) return nullptr;
        auto it = m_object.find(key);
        return it == m_object.end() ? nullptr : &*it;
    }
    Error missing(const std::string& key) const {
        return invalid_error(key, "command " + m_command + " missing required key " + key);
    }
    Error wrong_type(const std::string& key, const Json& v, const std::string& expected) const {
        return invalid_error(key, "invalid type: " + describe_json_kind(v) + ", expected " + expected);
    }
    template <typename T>
    Result<T> decode(const std::string& key, const Json& v) const;

    const Json& m_object;
    std::string m_command;
};

template <>
inline Result<bool> Args::decode<bool>(const std::string& key, const Json& v) const {
    if (!v.is_boolean()) return wrong_type(key, v, "a boolean");
    return v.get<bool>();
}
template <>
inline Result<std::string> Args::decode<std::string>(const std::string& key, const Json& v) const {
    if (!v.is_string()) return wrong_type(key, v, "a string");
    return v.get<std::string>();
}
template <>
inline Result<double> Args::decode<double>(const std::string& key, const Json& v) const {
    if (!v.is_number()) return wrong_type(key, v, "f64");
    return v.get<double>();
}
// The nearest 32-bit float; a magnitude past its range becomes an infinity.
template <>
inline Result<float> Args::decode<float>(const std::string& key, const Json& v) const {
    if (!v.is_number()) return wrong_type(key, v, "f32");
    return static_cast<float>(v.get<double>());
}
template <>
inline Result<std::uint16_t> Args::decode<std::uint16_t>(const std::string& key, const Json& v) const {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 65535)
        return static_cast<std::uint16_t>(v.get<std::uint64_t>());
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        auto n = v.get<std::int64_t>();
        if (n >= 0 && n <= 65535) return static_cast<std::uint16_t>(n);
        return invalid_error(key, "invalid value: integer `" + std::to_string(n) + "`, expected u16");
    }
    if (v.is_number_unsigned())
        return invalid_error(key,
                             "invalid value: integer `" + std::to_string(v.get<std::uint64_t>()) + "`, expected u16");
    return wrong_type(key, v, "u16");
}
template <>
inline Result<std::vector<std::string>> Args::decode<std::vector<std::string>>(const std::string& key,
                                                                               const Json& v) const {
    if (!v.is_array()) return wrong_type(key, v, "a sequence");
    std::vector<std::string> out;
    for (const auto& item : v) {
        if (!item.is_string()) return wrong_type(key, item, "a string");
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace br
