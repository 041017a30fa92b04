// The upgrade: a changed schema text rebuilds the schema in one transaction
// and carries every row forward; a rebuild that fails leaves the old schema
// and its rows whole, and the next start tries again.
#include "store_test_documents.hpp"
#include "schema_install.hpp"
#include "store_test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace br::test {
namespace {

namespace fs = std::filesystem;

// Schema texts kept alive for the test.
struct Texts {
    std::string schema, carry = std::string(builtin_schema().carry_forward);
    SchemaTexts view() const { return {schema, carry}; }
};

const char* const kSchemaA = R"(
CREATE TABLE IF NOT EXISTS u_kind (id smallint PRIMARY KEY, name text NOT NULL);
CREATE TABLE IF NOT EXISTS u_item (id serial PRIMARY KEY, kind_id smallint REFERENCES u_kind (id),
                                   note text, gone text);
CREATE TABLE IF NOT EXISTS u_old (x int);
INSERT INTO u_kind VALUES (1, 'one'), (2, 'two') ON CONFLICT (id) DO UPDATE SET name = EXCLUDED.name;
)";

const char* const kSchemaB = R"(
CREATE TABLE IF NOT EXISTS u_kind (id smallint PRIMARY KEY, name text NOT NULL);
CREATE TABLE IF NOT EXISTS u_item (id serial PRIMARY KEY, kind_id smallint REFERENCES u_kind (id),
                                   note text, added int DEFAULT 7);
CREATE TABLE IF NOT EXISTS u_new (y int);
INSERT INTO u_kind VALUES (1, 'One'), (2, 'Two') ON CONFLICT (id) DO UPDATE SET name = EXCLUDED.name;
)";

// An app dir whose store holds schema A and three items.
fs::path store_with_a(const std::string& tag) {
    fs::path app = copy_app_dir(template_app_dir(), tag);
    Texts a{kSchemaA};
    // The template's own tables share no name with A's, so nothing is carried.
    auto store = must(Store::try_open(app, a.view()));
    must(store->execute("DROP TABLE IF EXISTS cube_action CASCADE", Json::array()));  // only A's tables are wanted
    for (const char* note : {"first", "second", "third"})
        must(store->execute("INSERT INTO u_item (kind_id, note, gone) VALUES (2, $1, 'x')", Json::array({note})));
    must(store->execute("INSERT INTO u_old VALUES (1)", Json::array()));
    return app;
}

Json items(Store& store) {
    return must(
        store.execute("SELECT string_agg(id || ':' || kind_id || ':' || note, ',' ORDER BY id) AS v FROM u_item",
                      Json::array()))[0]["v"];
}

std::string open_error(const fs::path& app, const Texts& t) { return error_of(Store::try_open(app, t.view())); }

TEST(StoreUpgrade, CarriesEveryRowIntoTheColumnsBothSchemasHave) {
    fs::path app = store_with_a("up");
    Texts b{kSchemaB};
    LogWatch log;
    auto store = must(Store::try_open(app, b.view()));
    EXPECT_EQ(log.count("local store: the shared schema changed \xE2\x80\x94 rebuilding and carrying rows forward"), 1);
    EXPECT_EQ(log.count("local store: carried 3 rows into u_item"), 1);
    EXPECT_EQ(log.count("rows into u_kind"), 0);  // the new text's reference rows stand
    EXPECT_EQ(log.count("local store: schema " + schema_version(b.view()).substr(0, 12) + " applied"), 1);
    EXPECT_EQ(items(*store), "2:2:first,3:2:second,4:2:third");
    EXPECT_EQ(must(store->execute("SELECT string_agg(name, ',' ORDER BY id) AS k, "
                                  "(SELECT count(*) FROM u_item WHERE added = 7) AS added, "
                                  "(SELECT count(*) FROM information_schema.columns WHERE table_name = 'u_item' "
                                  " AND column_name = 'gone') AS gone, "
                                  "to_regclass('u_old') IS NULL AS old_dropped, "
                                  "(SELECT count(*) FROM pg_namespace WHERE nspname = 'app_previous') AS parked "
                                  "FROM u_kind",
                                  Json::array())),
              Json::parse(R"([{"k":"One,Two","added":3,"gone":0,"old_dropped":true,"parked":0}])"));
    // The serial goes on after the carried ids (A's own install set it to 1
    // over an empty table, so the first item there was 2).
    EXPECT_EQ(must(store->execute("INSERT INTO u_item (note) VALUES ('next') RETURNING id", Json::array()))[0]["id"],
              5);
    EXPECT_EQ(must(store->execute("SELECT sequence_name, set_to FROM app_local_resync_sequences()", Json::array())),
              Json::parse(R"([{"sequence_name":"public.u_item_id_seq","set_to":5}])"));
}

TEST(StoreUpgrade, AFailedRebuildKeepsTheOldDataAndTheNextStartTriesAgain) {
    fs::path app = store_with_a("fail");
    Texts a{kSchemaA};
    Texts broken_apply{std::string(kSchemaB) + "SELECT 1/0;"};
    // The copy fails half-way: the second table's rows do not fit.
    Texts broken_copy{std::string(kSchemaB) + "ALTER TABLE u_item ALTER COLUMN note TYPE varchar(5);"};
    EXPECT_EQ(open_error(app, broken_apply),
              "the shared schema could not be applied to the local store: division by zero");
    EXPECT_EQ(open_error(app, broken_copy),
              "carrying the local rows forward failed: value too long for type character varying(5)");
    EXPECT_EQ(open_error(app, broken_apply),
              "the shared schema could not be applied to the local store: division by zero");
    {
        auto store = must(Store::try_open(app, a.view()));  // still current: nothing ran, nothing was lost
        EXPECT_EQ(items(*store), "2:2:first,3:2:second,4:2:third");
        EXPECT_EQ(must(store->execute("SELECT count(*) AS n FROM pg_namespace WHERE nspname = 'app_previous'",
                                      Json::array()))[0]["n"],
                  0);
    }
    Texts b{kSchemaB};
    auto store = must(Store::try_open(app, b.view()));
    EXPECT_EQ(items(*store), "2:2:first,3:2:second,4:2:third");
}

TEST(StoreUpgrade, RowsPointingAtAReferenceRowTheNewTextDropsStopTheUpgrade) {
    fs::path app = store_with_a("fk");
    std::string b = kSchemaB;
    b.replace(b.find(", (2, 'Two')"), std::string(", (2, 'Two')").size(), "");
    Texts without_two{b};
    EXPECT_EQ(open_error(app, without_two),
              "carrying the local rows forward failed: rows of u_item refer to rows that are gone "
              "(u_item_kind_id_fkey)");
    Texts a{kSchemaA};
    auto store = must(Store::try_open(app, a.view()));
    EXPECT_EQ(items(*store), "2:2:first,3:2:second,4:2:third");
}

TEST(StoreUpgrade, RowsParkedByAnEarlierBuildAreCarriedNotDropped) {
    fs::path app = store_with_a("parked");
    {
        // What an earlier build left after a rebuild that stopped after the
        // park: the previous schema set aside and an empty public.
        Texts a{kSchemaA};
        auto store = must(Store::try_open(app, a.view()));
        Direct db(app);
        ASSERT_EQ(db.run("ALTER SCHEMA public RENAME TO app_previous; CREATE SCHEMA public;"), "");
    }
    Texts b{kSchemaB};
    auto store = must(Store::try_open(app, b.view()));
    EXPECT_EQ(items(*store), "2:2:first,3:2:second,4:2:third");
    store.reset();

    // Parked rows beside a populated public: both are kept and the start fails.
    Texts a{kSchemaA};
    {
        auto again = must(Store::try_open(app, a.view()));  // a rebuild back to A
        Direct db(app);
        ASSERT_EQ(db.run("CREATE SCHEMA app_previous; CREATE TABLE app_previous.u_item (id int); "
                         "INSERT INTO app_previous.u_item VALUES (42)"),
                  "");
    }
    std::ofstream(app / "store" / "schema.sha256") << "changed";
    EXPECT_NE(open_error(app, b).find("cannot park the previous local schema: the schema app_previous"),
              std::string::npos);
    std::ofstream(app / "store" / "schema.sha256") << schema_version(a.view());
    auto kept = must(Store::try_open(app, a.view()));
    EXPECT_EQ(items(*kept), "2:2:first,3:2:second,4:2:third");
    EXPECT_EQ(must(kept->execute("SELECT id FROM app_previous.u_item", Json::array())), Json::parse(R"([{"id":42}])"));
}

TEST(StoreUpgrade, AVersionThatCannotBeRecordedFailsTheStartAndTheNextRebuilds) {
    fs::path app = store_with_a("record");
    Texts b{kSchemaB};
    fs::create_directory(app / "store" / "schema.sha256.tmp");
    EXPECT_EQ(open_error(app, b).rfind("cannot record the store's schema version: ", 0), 0u);
    fs::remove(app / "store" / "schema.sha256.tmp");
    LogWatch log;
    auto store = must(Store::try_open(app, b.view()));
    EXPECT_EQ(log.count("rebuilding and carrying rows forward"), 1);
    EXPECT_EQ(items(*store), "2:2:first,3:2:second,4:2:third");
}

TEST(StoreUpgrade, TheStoresOwnSchemaCarriesAWholeMatchForward) {
    // An older text: the match table without `imported_filename`, a column no save writes, another engine name.
    std::string older(builtin_schema().schema);
    older.replace(older.find("    imported_filename character varying(260),\n"),
                  std::string("    imported_filename character varying(260),\n").size(), "");
    older.replace(older.find("'XG (2-ply)'"), std::string("'XG (2-ply)'").size(), "'XG two-ply'");
    Texts old_texts{older};
    fs::path app = copy_app_dir(template_app_dir(), "real");
    const std::string id = match_uuid(77);
    Json before;
    {
        auto store = must(Store::try_open(app, old_texts.view()));
        must(store->execute("SELECT match_save($1::jsonb)", Json::array({full_document(id).dump()})));
        must(store->execute(
            "SELECT position_save($1, $2, 'p', $3, $4, NULL, now())",
            Json::array({"00000000-0000-0000-0000-000000000000", match_uuid(78), kStartPosition, kStartMatch})));
        before = *must(store->query_json("SELECT match_load($1)", Json::array({id})));
        EXPECT_FALSE(before["match"].contains("imported_filename"));
    }
    auto store = must(Store::try_open(app));
    Json after = *must(store->query_json("SELECT match_load($1)", Json::array({id})));
    EXPECT_EQ(after["match"]["imported_filename"], nullptr);
    after["match"].erase("imported_filename");
    EXPECT_EQ(nlohmann::json::parse(after.dump()), nlohmann::json::parse(before.dump()));
    EXPECT_EQ(must(store->query_json("SELECT position_list($1)", Json::array({"00000000-0000-0000-0000-000000000000"})))
                  ->size(),
              1u);
    EXPECT_EQ(must(store->execute("SELECT display_name FROM evaluation_engine WHERE id = 4", Json::array())),
              Json::parse(R"j([{"display_name":"XG (2-ply)"}])j"));
}

}  // namespace
}  // namespace br::test
