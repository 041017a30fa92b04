// What the store's commands refuse before anything reaches the server.
#include "input_checks.hpp"

#include <cctype>
#include <optional>

namespace br::store_commands {

// Turns away command input before it goes further: texts holding a NUL, and match documents with a
// negative number or an infinite time in certain fields. The document check looks at the match
// object, then at the rows of the named arrays, through small closures that share one slot for the
// first refusal. Values of an unexpected shape pass, so an ok status says nothing about a
// document's structure.
Result<std::string> text_arg(const Args& a, const std::string& key, std::string value) {
    if (value.find('\0') != std::string::npos)
        return Error{ErrorCode::Failed, a.invalid(key, "the text holds a NUL character, which the store cannot keep")};
    return value;
}
Result<std::string> text_arg(const Args& a, const std::string& key) {
    auto value = a.arg<std::string>(key);
    if (!value) return value.error();
    return text_arg(a, key, std::move(value).value());
}

// Case is ignored and whitespace dropped wherever it stands, so " -Infinity " matches.
bool is_infinite_time(const Json& v) {
    if (!v.is_string()) return false;
    std::string t;
    // The casts matter: isspace and tolower are undefined for a negative char, which a UTF-8 byte
    // can be.
    for (char c : v.get<std::string>())
        if (!std::isspace(static_cast<unsigned char>(c)))
            t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t == "infinity" || t == "+infinity" || t == "-infinity";
}

namespace {

// A string counts only if it is a number to its last character: "-3" gives -3, while "12abc" stops
// after 2 of 5 characters and gives none.
std::optional<double> number_in(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    try {
        std::size_t used = 0;
        double d = std::stod(v.get<std::string>(), &used);
        return used == v.get<std::string>().size() ? std::optional<double>(d) : std::nullopt;
    } catch (const std::exception&) {
        // stod throws for text that starts with no number and for one outside double's range.
        return std::nullopt;
    }
}

}  // namespace

Status check_match_document(const Args& a, const Json& doc) {
    if (!doc.is_object()) return {};
    // The first field refused is the one named.
    std::optional<Error> refused;
    auto refuse = [&](const std::string& where, const std::string& why) {
        if (!refused) refused = Error{ErrorCode::Failed, a.invalid("doc", where + " " + why)};
    };
    auto section = [&](const char* name, auto&& each) {
        auto it = doc.find(name);
        if (it == doc.end() || !it->is_array()) return;
        // Skipped rows still count in the index, so "games[2]." is the third element as sent.
        for (std::size_t i = 0; i < it->size(); ++i)
            if ((*it)[i].is_object()) each(std::string(name) + "[" + std::to_string(i) + "].", (*it)[i]);
    };
    auto not_negative = [&](const std::string& where, const Json& row, std::initializer_list<const char*> fields) {
        for (const char* f : fields) {
            auto it = row.find(f);
            if (it == row.end()) continue;
            auto n = number_in(*it);
            // dump keeps a string's quotes, so the message shows whether a number or a text was
            // sent.
            if (n && *n < 0) refuse(where + f, "is " + it->dump() + "; it cannot be negative");
        }
    };
    auto finite_times = [&](const std::string& where, const Json& row, std::initializer_list<const char*> fields) {
        for (const char* f : fields) {
            auto it = row.find(f);
            if (it != row.end() && is_infinite_time(*it)) refuse(where + f, "is " + it->dump() + ", which is no time");
        }
    };
    // The order of the checks from here on decides which field is named when several are bad.
    auto m = doc.find("match");
    if (m != doc.end() && m->is_object()) {
        not_negative("match.", *m, {"length"});
        finite_times("match.", *m, {"created_utc", "started_at", "ended_utc"});
    }
    section("games", [&](const std::string& w, const Json& row) {
        not_negative(w, row, {"score_bottom_before", "score_top_before", "points_won"});
    });
    section("turns", [&](const std::string& w, const Json& row) { finite_times(w, row, {"turn_started_at"}); });
    for (const char* name : {"gameEvals", "matchEvals", "moveHints", "cubeDecisions", "positionEvaluations"})
        section(name, [&](const std::string& w, const Json& row) { finite_times(w, row, {"evaluated_utc"}); });
    if (refused) return *refused;
    return {};
}

}  // namespace br::store_commands
