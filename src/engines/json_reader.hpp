#pragma once
// The strict reader of the JSON files the host keeps or trusts: the settings
// file and the engine files. It knows where it is, so every error names its
// line and column; it reads records field by field, so a field given twice
// is refused (a document parser would keep the last one) and each field is
// checked for its kind as it comes. Nesting beyond kMaxJsonDepth is refused
// before it is built, with JsonTooDeep.
#include "bounded_json.hpp"
#include "command.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace br {

// What the reader throws from deep inside a read: the text, ending with the
// line and column. The functions that read a whole document catch it and
// answer with an `Error`.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonReader {
public:
    // The text must already be known to be UTF-8.
    explicit JsonReader(std::string_view text) : m_s(text) {}

    // Reads an object that stands for the record `what` (such as "struct
    // EngineConfig"). For each member named in `fields`, `field(key)` is
    // called with the reader at the member's value, which it must read; one
    // of them given twice fails with "duplicate field". Other members are
    // read (they must be well-formed) and dropped. Returns the fields seen.
    std::set<std::string> record(const std::string& what, std::initializer_list<std::string_view> fields,
                                 const std::function<void(const std::string& key)>& field);
    // Fails with "missing field" unless `key` was among the fields seen.
    void require(const std::set<std::string>& seen, const char* key) const;

    // Reads a list, calling `element()` with the reader at each element.
    void sequence(const std::function<void()>& element);

    // One value of any kind, whole.
    Json value();
    bool boolean();
    std::string string();
    std::optional<std::string> optional_string();  // null gives nothing
    std::vector<std::string> strings();
    std::optional<std::uint64_t> optional_count();  // a non-negative integer; null gives nothing
    // The text of the number at the reader, or nothing when another value is there.
    std::optional<std::string> number_text();

    // Only blanks, tabs and line breaks may follow.
    void finish();

    // Throws JsonReadError with the text and where the reader is.
    [[noreturn]] void fail(const std::string& what) const;

private:
    template <typename Member>
    void object_body(Member member);
    template <typename Element>
    void list_body(Element element);
    std::string read_number_text();
    std::string string_body();
    char32_t hex4();
    void literal(std::string_view word);
    void skip_blanks();
    bool at_end() const { return m_i >= m_s.size(); }
    char peek() const { return at_end() ? '\0' : m_s[m_i]; }
    [[noreturn]] void expected(const Json& v, const std::string& what) const;

    struct Depth {
        JsonReader& r;
        explicit Depth(JsonReader& reader);
        ~Depth() { --r.m_depth; }
    };

    std::string_view m_s;
    std::size_t m_i = 0;
    int m_depth = 0;
};

}  // namespace br
