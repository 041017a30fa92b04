// The match and position commands: each a thin wrapper over one SQL function
// of the schema, with the page's arguments passed as statement parameters.
#include "module_commands.hpp"
#include "store.hpp"

#include <cctype>

namespace br {

namespace {

// The host keeps one library, owned by the nil user.
const char* const kLocalOwnerId = "00000000-0000-0000-0000-000000000000";
const int kMatchListTake = 200;

std::shared_ptr<Store> store_of(App& app, const Args& a) { return app.state<Store>("store", a.command()); }

// Texts reach the server as C strings, which would end at a NUL: refuse one
// rather than store the part before it.
std::string text_arg(const Args& a, const std::string& key, std::string value) {
    if (value.find('\0') != std::string::npos)
        throw Failure(a.invalid(key, "the text holds a NUL character, which the store cannot keep"));
    return value;
}
std::string text_arg(const Args& a, const std::string& key) { return text_arg(a, key, a.get<std::string>(key)); }

// The server reads "infinity" as a time, which no save happened at.
bool is_infinite_time(const Json& v) {
    if (!v.is_string()) return false;
    std::string t;
    for (char c : v.get<std::string>())
        if (!std::isspace(static_cast<unsigned char>(c)))
            t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t == "infinity" || t == "+infinity" || t == "-infinity";
}

std::optional<double> number_in(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    try {
        std::size_t used = 0;
        double d = std::stod(v.get<std::string>(), &used);
        return used == v.get<std::string>().size() ? std::optional<double>(d) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What no match can hold is refused before anything is written, naming the
// field: a negative length, score or result, and a time at infinity.
void check_match_document(const Args& a, const Json& doc) {
    if (!doc.is_object()) return;
    auto refuse = [&](const std::string& where, const std::string& why) {
        throw Failure(a.invalid("doc", where + " " + why));
    };
    auto section = [&](const char* name, auto&& each) {
        auto it = doc.find(name);
        if (it == doc.end() || !it->is_array()) return;
        for (std::size_t i = 0; i < it->size(); ++i)
            if ((*it)[i].is_object()) each(std::string(name) + "[" + std::to_string(i) + "].", (*it)[i]);
    };
    auto not_negative = [&](const std::string& where, const Json& row, std::initializer_list<const char*> fields) {
        for (const char* f : fields) {
            auto it = row.find(f);
            if (it == row.end()) continue;
            auto n = number_in(*it);
            if (n && *n < 0) refuse(where + f, "is " + it->dump() + "; it cannot be negative");
        }
    };
    auto finite_times = [&](const std::string& where, const Json& row, std::initializer_list<const char*> fields) {
        for (const char* f : fields) {
            auto it = row.find(f);
            if (it != row.end() && is_infinite_time(*it)) refuse(where + f, "is " + it->dump() + ", which is no time");
        }
    };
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
}

}  // namespace

void register_store_commands(Dispatcher& d) {
    d.add("list_positions", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto v = store->query_json("SELECT position_list($1)", Json::array({kLocalOwnerId}));
        return v ? *v : Json::array();
    });
    d.add("save_position", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto id = text_arg(a, "id");
        auto name = text_arg(a, "name");
        auto position_id = text_arg(a, "positionId");
        auto match_id = text_arg(a, "matchId");
        auto notes = a.optional<std::string>("notes");
        if (notes) notes = text_arg(a, "notes", *notes);
        auto now = text_arg(a, "now");
        if (is_infinite_time(Json(now))) throw Failure(a.invalid("now", "\"" + now + "\" is no time"));
        store->execute(
            "SELECT position_save($1, $2, $3, $4, $5, $6, $7)",
            Json::array({kLocalOwnerId, id, name, position_id, match_id, notes ? Json(*notes) : Json(nullptr), now}));
        return nullptr;
    });
    d.add("delete_position", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto id = text_arg(a, "id");
        store->execute("SELECT position_delete($1, $2)", Json::array({kLocalOwnerId, id}));
        return nullptr;
    });
    d.add("list_matches", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto v = store->query_json("SELECT match_list($1)", Json::array({kMatchListTake}));
        return v ? *v : Json::array();
    });
    d.add("save_match", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        Json doc = a.any("doc");
        check_match_document(a, doc);
        if (!doc.is_object()) {
            store->execute("SELECT match_save($1::json)", Json::array({doc.dump()}));
            return nullptr;
        }
        // The long sections go apart as json, which the server only checks where
        // jsonb would first build a tree, so it never splits the whole document.
        Json long_sections = Json::array();
        for (const char* name : {"turns", "turnMoves", "turnEvals"}) {
            auto it = doc.find(name);
            if (it == doc.end()) {
                long_sections.push_back(nullptr);
                continue;
            }
            long_sections.push_back(it->dump());
            doc.erase(it);
        }
        store->execute("SELECT match_save_sections($1::jsonb, $2::json, $3::json, $4::json)",
                       Json::array({doc.dump(), long_sections[0], long_sections[1], long_sections[2]}));
        return nullptr;
    });
    d.add("load_match", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto id = text_arg(a, "id");
        // The document goes to the page as the server wrote it.
        auto v = store->query_text("SELECT match_load($1)", Json::array({id}));
        if (!v) throw Failure("match " + id + " not found");
        return json_text(*v);
    });
    d.add("delete_match", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto id = text_arg(a, "id");
        store->execute("SELECT match_delete($1)", Json::array({id}));
        return nullptr;
    });
}

}  // namespace br
