/*
 * Writes text the page reads: the kind of a JSON value for argument errors, and the envelope
 * around a reply. The envelope is joined as plain text, so a caller's head must open an object and
 * stop where a value may follow.
 */
#include "command.hpp"

#include "logging.hpp"

namespace br {

// Names a JSON value the way the page's developers read it in an error text.
std::string describe_json_kind(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        // `dump` keeps the quotes and escapes, so the text abc is named as string "abc".
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::string reply_envelope(const Reply& r, std::string_view ok_head, std::string_view error_head) {
    auto error = [&](const std::string& text) {
        std::string out(error_head);
        out += dump_lenient(Json(text));
        out += '}';
        return out;
    };
    if (!r.ok) return error(r.error);
    std::string out;
    try {
        if (is_json_text(r.value)) {
            // Written straight from the held bytes: a long document is not copied twice.
            const auto& bytes = r.value.get_binary();
            // The extra byte is for the closing brace.
            out.reserve(ok_head.size() + bytes.size() + 1);
            out += ok_head;
            out.append(bytes.begin(), bytes.end());
        } else {
            out += ok_head;
            out += r.value.dump();
        }
    } catch (const Json::exception& e) {
        // `out` may already hold the success head, so the error is built afresh from `error_head`.
        // Held JSON text is not checked here; `dump` is what throws.
        log_error("brindlemar_desktop_lib", std::string("a reply could not be written as JSON: ") + e.what());
        return error(std::string("the reply holds text that is not UTF-8 (") + e.what() + ")");
    }
    out += '}';
    return out;
}

}  // namespace br
