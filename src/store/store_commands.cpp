// The match and position commands: each a thin wrapper over one SQL function
// of the schema, with the page's arguments passed as statement parameters.
#include "module_commands.hpp"
#include "store.hpp"

namespace br {

namespace {

// The host keeps one library, owned by the nil user.
const char* const kLocalOwnerId = "00000000-0000-0000-0000-000000000000";
const int kMatchListTake = 200;

std::shared_ptr<Store> store_of(App& app, const Args& a) { return app.state<Store>("store", a.command()); }

}  // namespace

void register_store_commands(Dispatcher& d) {
    d.add("list_positions", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto v = store->query_json("SELECT position_list($1)", Json::array({kLocalOwnerId}));
        return v ? *v : Json::array();
    });
    d.add("save_position", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto id = a.get<std::string>("id");
        auto name = a.get<std::string>("name");
        auto position_id = a.get<std::string>("positionId");
        auto match_id = a.get<std::string>("matchId");
        auto notes = a.optional<std::string>("notes");
        auto now = a.get<std::string>("now");
        store->execute("SELECT position_save($1, $2, $3, $4, $5, $6, $7)",
                       Json::array({kLocalOwnerId, id, name, position_id, match_id,
                                    notes ? Json(*notes) : Json(nullptr), now}));
        return nullptr;
    });
    d.add("delete_position", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto id = a.get<std::string>("id");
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
        store->execute("SELECT match_save($1::jsonb)", Json::array({doc.dump()}));
        return nullptr;
    });
    d.add("load_match", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto id = a.get<std::string>("id");
        auto v = store->query_json("SELECT match_load($1)", Json::array({id}));
        if (!v) throw Failure("match " + id + " not found");
        return *v;
    });
    d.add("delete_match", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto store = store_of(app, a);
        auto id = a.get<std::string>("id");
        store->execute("SELECT match_delete($1)", Json::array({id}));
        return nullptr;
    });
}

}  // namespace br
