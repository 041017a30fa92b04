#pragma once
// The server's JSON documents as the account library reads them.
#include "account/error.hpp"
#include "account/oidc.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace br::account {

// Depth-bounded like every outside document, and a member given twice
// refused (the parser alone would keep the last).
Json parse_document(std::string_view text);

// Reads the members of one document; every failure is `kind` with the reason.
class Members {
public:
    Members(std::string_view text, ErrorKind kind) : m_kind(kind) {
        try {
            m_doc = parse_document(text);
        } catch (const std::exception& e) {
            fail(e.what());
        }
        if (!m_doc.is_object()) fail("expected an object");
    }

    std::optional<std::string> optional_string(const char* name) const {
        auto it = m_doc.find(name);
        if (it == m_doc.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) fail(std::string("`") + name + "` is not a string");
        return it->get<std::string>();
    }
    std::string string(const char* name) const {
        auto v = optional_string(name);
        if (!v) fail(std::string("missing member `") + name + "`");
        return *v;
    }
    const Json& doc() const { return m_doc; }
    [[noreturn]] void fail(const std::string& why) const { throw AccountError(m_kind, why); }

private:
    ErrorKind m_kind;
    Json m_doc;
};

}  // namespace br::account
