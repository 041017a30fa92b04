// The match functions: a save brings the store in line with a document, a
// load builds it back, a delete removes a match and keeps shared analyses,
// and the list summarises.
#include "store_test_documents.hpp"
#include "store_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace br::test {
namespace {

// The whole document travels as one text parameter that the SQL casts to json, so a single
// statement does the entire save. The Result is handed back unopened, which lets save() demand
// success and save_error() read the refusal from the same call.
Result<Json> try_save(const Json& doc) {
    return shared_store()->execute("SELECT match_save($1::json)", Json::array({doc.dump()}));
}

void save(const Json& doc) { must(try_save(doc)); }

std::string save_error(const Json& doc) { return error_of(try_save(doc)); }

// A query that yields no value becomes JSON null here. The refusal and delete tests rely on that
// to tell a match that is not stored from one that is.
Json load(const std::string& id) {
    auto v = must(shared_store()->query_json("SELECT match_load($1)", Json::array({id})));
    return v ? *v : Json(nullptr);
}

// Goes through text into nlohmann::json, whose objects compare equal whatever order their keys
// were written in. Used where the database may return the same object with its keys arranged
// differently.
nlohmann::json unordered(const Json& j) { return nlohmann::json::parse(j.dump()); }

// Two numbers match when they differ by less than 1e-9, so 4 and 4.0 count as the same and a
// last-digit difference in a double does not fail a test. Everything else, null and strings
// included, must be exactly equal.
bool same_value(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) return std::fabs(a.get<double>() - b.get<double>()) < 1e-9;
    return a == b;
}

// Every key the document gave a row comes back with the same value.
void expect_rows_kept(const Json& sent, const Json& loaded, const std::string& section) {
    // ASSERT_EQ leaves this helper when the sizes differ, which keeps the loop from indexing past
    // the loaded rows. It does not end the calling test, which goes on to its next line.
    ASSERT_EQ(sent.size(), loaded.size()) << section;
    // Rows are paired by index, so a section must come back in the order it was sent. The check
    // runs one way: a loaded row may hold extra keys, but a key that was sent and is absent reads
    // as "<missing>" and fails, even when the value sent was null.
    for (std::size_t i = 0; i < sent.size(); ++i)
        for (auto& [key, value] : sent[i].items())
            EXPECT_TRUE(same_value(value, loaded[i].value(key, Json("<missing>"))))
                << section << "[" << i << "]." << key << ": sent " << value << ", loaded " << loaded[i][key];
}

TEST(MatchSave, FullDocumentRoundTripsAndSavingTheLoadAgainChangesNothing) {
    const std::string id = match_uuid(1);
    Json doc = full_document(id);
    save(doc);
    Json first = load(id);
    ASSERT_TRUE(first.is_object());
    for (const char* section : {"seats", "games", "turns", "turnMoves", "turnEvals", "gameEvals", "matchEvals",
                                "moveHints", "cubeDecisions", "positionEvaluations", "diceRolls"})
        expect_rows_kept(doc[section], first[section], section);
    for (auto& [key, value] : doc["match"].items())
        EXPECT_TRUE(same_value(value, first["match"][key])) << key << " " << first["match"][key];
    // The figure follows the stored turns: in the replacement test below it is 4 once four turns
    // are left.
    EXPECT_EQ(first["match"]["position_count"], 6);
    EXPECT_EQ(unordered(first["diceTranscript"]), unordered(doc["diceTranscript"]));
    // Storage columns stay out of the loaded rows: a turn does not show position_before and a dice
    // roll does not repeat its match_id.
    EXPECT_FALSE(first["turns"][0].contains("position_before"));
    EXPECT_TRUE(first["turns"][0].contains("clock_event_id"));
    EXPECT_FALSE(first["diceRolls"][0].contains("match_id"));
    // The bottom seat's player and the top seat's bot are the match's players.
    EXPECT_TRUE(first["match"]["bottom_player_id"].is_string());
    EXPECT_NE(first["match"]["bottom_player_id"], first["match"]["top_player_id"]);

    // The loaded form must itself be a valid document to save, although it carries more keys than
    // the original.
    save(first);
    Json second = load(id);
    // A save stamps last_update_utc anew even when the content is the same. The stamp is therefore
    // checked first and then erased from both sides, so that the comparison of the whole documents
    // can demand equality of all the rest.
    EXPECT_NE(second["match"]["last_update_utc"], first["match"]["last_update_utc"]);
    second["match"].erase("last_update_utc");
    first["match"].erase("last_update_utc");
    EXPECT_EQ(second, first);
}

TEST(MatchSave, MatchWithOnlyAnIdTakesTheDefaults) {
    const std::string id = match_uuid(2);
    save({{"match", {{"id", id}, {"length", 0}}}});
    Json m = load(id);
    // A length of 0 goes in and match_load gives null back, while match_list reports 0 for a match
    // saved the same way, as the list test shows.
    EXPECT_EQ(m["match"]["length"], nullptr);
    EXPECT_EQ(m["match"]["crawford"], true);
    EXPECT_EQ(m["match"]["jacoby"], false);
    EXPECT_EQ(m["match"]["source"], nullptr);
    EXPECT_TRUE(m["match"]["created_utc"].is_string());
    EXPECT_TRUE(m["match"]["started_at"].is_string());
    EXPECT_EQ(m["seats"], Json::array());
    EXPECT_EQ(m["games"], Json::array());
    EXPECT_EQ(m["diceTranscript"], nullptr);
    // A loaded document without a dice record saves back as it is.
    EXPECT_EQ(save_error(m), "");
    EXPECT_EQ(load(id)["diceTranscript"], nullptr);
}

TEST(MatchSave, EventDetailsAreCutToTheirColumnsAndASaveWithoutThemClearsThem) {
    const std::string id = match_uuid(11);
    Json doc = full_document(id);
    // Both texts are longer than their columns: 200 characters come back as 128 and 70 as 64. The
    // save shortens them without an error, unlike an overlong player name, which the NameTooLong
    // case below expects to be refused.
    doc["match"]["event"] = std::string(200, 'e');
    doc["match"]["round"] = std::string(70, 'r');
    save(doc);
    Json m = load(id)["match"];
    EXPECT_EQ(m["event"], std::string(128, 'e'));
    EXPECT_EQ(m["round"], std::string(64, 'r'));
    EXPECT_EQ(m["annotator"], "Eve");
    // For these five keys, absence from the document means null, so leaving one out erases what
    // was stored. Other match fields behave differently: the next test drops player_bottom_country
    // and the stored value stays.
    for (const char* key : {"event", "venue", "round", "event_date", "annotator"}) doc["match"].erase(key);
    save(doc);
    m = load(id)["match"];
    for (const char* key : {"event", "venue", "round", "event_date", "annotator"}) EXPECT_EQ(m[key], nullptr) << key;
}

TEST(MatchSave, ReplacesGamesTurnsAndMovesAndMergesEvaluationsPerEngine) {
    const std::string id = match_uuid(3);
    Json doc = full_document(id);
    save(doc);

    // Game 2 leaves the document with its turns and moves; engine 30 grades the rest.
    Json next = doc;
    // Index 1 is the second entry, game 2. Its turns and moves are filtered out below as well,
    // since a turn left behind would refer to a game the document no longer has.
    next["games"].erase(1);
    Json turns = Json::array(), moves = Json::array();
    for (auto& t : doc["turns"])
        if (t["game_id"] == 1) turns.push_back(t);
    // Of game 1's moves just the first of a turn is kept, so the save has to remove single moves
    // from a turn that itself stays. One move is left, as the count after the load shows.
    for (auto& mv : doc["turnMoves"])
        if (mv["game_id"] == 1 && mv["move_no"] == 0) moves.push_back(mv);
    next["turns"] = turns;
    next["turnMoves"] = moves;
    // Engine 1's evaluations are absent from this document, yet its four for game 1 must survive:
    // an evaluation is replaced per engine, and sending engine 30's adds a row beside them.
    next["turnEvals"] = Json::array({{{"game_id", 1}, {"turn_no", 0}, {"engine_id", 30}, {"luck_equity", 0.5}}});
    // An empty list of game or match evaluations does not clear the stored ones. Both sections
    // still hold two rows after this save.
    next["gameEvals"] = Json::array();
    next["matchEvals"] = Json::array();
    next.erase("diceTranscript");
    next["diceRolls"] = Json::array();
    // Six ranked plays stored, five sent: five remain.
    next["moveHints"] = doc["moveHints"];
    // In this document the list goes from three plays to two, and the load gives two. A list sent
    // for an analysed position replaces the stored list, so the dropped play does not linger.
    next["moveHints"].erase(2);
    // The source is fixed by the first save: "imported" is ignored here and the load still says
    // "played".
    next["match"]["source"] = "imported";
    next["match"].erase("ended_utc");
    next["match"].erase("player_bottom_country");
    save(next);

    Json m = load(id);
    EXPECT_EQ(m["games"].size(), 1u);
    EXPECT_EQ(m["turns"].size(), 4u);
    EXPECT_EQ(m["turnMoves"].size(), 1u);
    EXPECT_EQ(m["match"]["position_count"], 4);
    int engine1 = 0, engine30 = 0;
    // The conditional picks which counter to increment. Whatever is not engine 1 is counted as
    // engine 30, so a stray third engine would show up as a wrong count of 30.
    for (auto& e : m["turnEvals"]) (e["engine_id"] == 1 ? engine1 : engine30)++;
    EXPECT_EQ(engine1, 4);  // game 2's are gone with its turns
    EXPECT_EQ(engine30, 1);
    EXPECT_EQ(m["gameEvals"].size(), 2u);
    EXPECT_EQ(m["matchEvals"].size(), 2u);
    EXPECT_EQ(m["moveHints"].size(), 2u);
    EXPECT_EQ(m["diceRolls"].size(), 2u);  // no record in the document: the stored one stays
    EXPECT_EQ(m["match"]["source"], "played");
    EXPECT_EQ(m["match"]["player_bottom_country"], "AT");
}

TEST(MatchSave, SeatsResolvePlayersByName) {
    const std::string id = match_uuid(4);
    Json doc = {{"match", {{"id", id}}},
                {"seats", Json::array({{{"name", "Same Name"}, {"sort_order", 0}},
                                       {{"name", "Same Name"}, {"engine_id", 30}, {"sort_order", 1}},
                                       {{"name", ""}, {"sort_order", 0}}})}};
    save(doc);
    Json m = load(id);
    // Three seats were sent and one is stored. The empty name makes no seat, and the two seats
    // that share a name fall on one player, where the later entry supplies sort_order 1 and engine
    // 30.
    ASSERT_EQ(m["seats"].size(), 1u);
    EXPECT_EQ(m["seats"][0]["sort_order"], 1);
    EXPECT_EQ(m["seats"][0]["engine_id"], 30);
    // Both sides resolve to the same player row because players are found by name, so the two ids
    // are equal.
    EXPECT_EQ(m["match"]["bottom_player_id"], m["match"]["top_player_id"]);

    // A seat without an engine leaves the player's engine; no seats removes the links only.
    save({{"match", {{"id", id}}}, {"seats", Json::array({{{"name", "Same Name"}}})}});
    EXPECT_EQ(load(id)["seats"][0]["engine_id"], 30);
    save({{"match", {{"id", id}}}});
    Json after = load(id);
    EXPECT_EQ(after["seats"], Json::array());
    EXPECT_EQ(after["match"]["bottom_player_id"], m["match"]["bottom_player_id"]);
    // Three saves named or kept this player, and there is still one row: a name that is already
    // known is reused, not inserted again.
    EXPECT_EQ(must(shared_store()->execute("SELECT count(*) AS n FROM player WHERE name = 'Same Name'", Json::array())),
              Json::parse(R"([{"n":1}])"));
}

// A save passes over the rows stored as they are; any one value that differs
// is written, a value becoming null included.
struct ChangedRow {
    // Becomes the suffix of the test's name, so it must be unique within the list and made of
    // letters, digits or underscores.
    const char* name;
    const char* section;
    // A position in the document's section, not a database key. The row must exist in
    // full_document, since the test writes to it by index.
    std::size_t row;
    const char* column;
    // A nullptr here stands for JSON null, which checks that a stored value can be cleared as well
    // as replaced.
    Json value;
};

class MatchSaveWrites : public ::testing::TestWithParam<ChangedRow> {};

TEST_P(MatchSaveWrites, AChangedValueOfAStoredRow) {
    const std::string id = match_uuid(9);
    Json doc = full_document(id);
    // The cases share one match id, so this save first puts back the full document over whatever
    // the previous case changed. That keeps a case independent of the order in which the cases
    // run.
    save(doc);
    const auto& c = GetParam();
    doc[c.section][c.row][c.column] = c.value;
    save(doc);
    Json m = load(id);
    // Compares the whole section and not just the changed row, so a write that spilled over into a
    // neighbouring row would fail too.
    expect_rows_kept(doc[c.section], m[c.section], c.section);
}

// The escape cases hold quotes, backslashes and control characters such as \x01 and \x1f, which
// JSON text may not contain bare. The NaN case sends a string, because JSON has no such number,
// and expects the same string back.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchSaveWrites,
    ::testing::Values(ChangedRow{"ChequerError", "turnEvals", 1, "chequer_error_millipoints", 77},
                      ChangedRow{"CubeError", "turnEvals", 1, "cube_error_millipoints", 5},
                      ChangedRow{"CubeErrorToNull", "turnEvals", 1, "cube_error_millipoints", nullptr},
                      ChangedRow{"Luck", "turnEvals", 2, "luck_equity", -0.25},
                      ChangedRow{"FromPoint", "turnMoves", 1, "from_point", 7},
                      ChangedRow{"ToPoint", "turnMoves", 0, "to_point", 4},
                      ChangedRow{"Hit", "turnMoves", 2, "is_hit", false},
                      ChangedRow{"BearOff", "turnMoves", 0, "is_bear_off", true},
                      ChangedRow{"MoveNotation", "turnMoves", 1, "notation", "6/5*"},
                      // Texts and numbers the load writes out itself.
                      ChangedRow{"NotationNeedingEscapes", "turns", 0, "notation", "8/5 \"6/5\" \\ \n\t\x01 \u00e9"},
                      ChangedRow{"FirstAttemptNotation", "turns", 1, "first_attempt_notation", "13/7\r"},
                      ChangedRow{"MoveNotationNeedingEscapes", "turnMoves", 2, "notation", "a\"b\\c\x1f"},
                      ChangedRow{"LuckNotANumber", "turnEvals", 2, "luck_equity", "NaN"},
                      ChangedRow{"CubeAfterDouble", "turns", 2, "cube_value_after", 4},
                      ChangedRow{"PositionAfter", "turns", 1, "gnubg_position_id_after", "4HPwATDgc/ABMA"},
                      ChangedRow{"TurnStart", "turns", 3, "turn_started_at", "2026-12-01T11:00:00+00:00"},
                      ChangedRow{"TurnDiceToNull", "turns", 0, "die2", nullptr},
                      ChangedRow{"HintEquity", "moveHints", 1, "equity", 0.5},
                      ChangedRow{"HintPlay", "moveHints", 2, "move_notation", "8/4 6/4"},
                      ChangedRow{"HintEvaluatedLater", "moveHints", 0, "evaluated_utc", "2026-12-03T10:00:00+00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// The auto-save sends a match that changed by a turn or not at all: what it
// sends again as it is stored is neither rewritten nor locked, so a save of an
// unchanged match writes no row of it.
TEST(MatchSave, SavingTheStoredDocumentAgainTouchesNoTurnMoveEvaluationOrHint) {
    const std::string id = match_uuid(10);
    Json doc = full_document(id);
    // What is stored is 0.12346, so the value sent never equals the stored one digit for digit.
    // The save must compare after rounding to the column, or this hint list would be rewritten
    // each time.
    doc["moveHints"][0]["equity"] = 0.123456789;  // kept to the column's five places
    save(doc);
    Direct db(shared_app_dir(), shared_database());
    // Builds one string from PostgreSQL's row versions. xmin is the transaction that wrote a row
    // and xmax the one that locked or replaced it, 0 when there is none, so a rewrite changes the
    // first and a lock the second. The lists are ordered by key to make two readings comparable.
    // Hints are looked up by position, as they do not belong to a match.
    auto versions = [&] {
        std::string key = "'" + id + "'";
        return db.value(
            "SELECT concat_ws('/', (SELECT string_agg(xmin || ':' || xmax, ',' ORDER BY game_id, turn_no) "
            "FROM turn WHERE match_id = " +
            key +
            "), (SELECT string_agg(xmin || ':' || xmax, ',' "
            "ORDER BY game_id, turn_no, move_no) FROM turn_move WHERE match_id = " +
            key +
            "), "
            "(SELECT string_agg(xmin || ':' || xmax, ',' ORDER BY game_id, turn_no, engine_id) "
            "FROM turn_eval WHERE match_id = " +
            key +
            "), (SELECT string_agg(xmin || ':' || xmax, ',' "
            "ORDER BY rank) FROM move_hint WHERE gnubg_position_id = gnubg_position_key('" +
            position_id(10) + "')))");
    };
    std::string before = versions();
    // Guards the comparison below against passing on nothing: a ":0," shows that the query did
    // find rows, with at least one of them unlocked.
    ASSERT_NE(before.find(":0,"), std::string::npos) << before;
    save(doc);
    EXPECT_EQ(versions(), before);
    doc["moveHints"][2]["equity"] = 0.2;  // one play of the list changes: the list is written again
    save(doc);
    EXPECT_NE(versions(), before);
}

TEST(MatchSave, OnePositionReachedTwiceStoresOneAnalysis) {
    const std::string id = match_uuid(5);
    Json doc = full_document(id);
    Json later = doc["moveHints"][0];
    // The copy has the same position, dice and rank as the first hint, and is both dated later and
    // listed later. Its equity of 0.3 is the one that must remain.
    later["evaluated_utc"] = "2026-12-02T10:00:00+00:00";
    later["equity"] = 0.3;
    doc["moveHints"].push_back(later);  // the same hint from the game-2 turn at that position
    Json cube = doc["cubeDecisions"][0];
    cube["evaluated_utc"] = "2026-12-02T10:00:00+00:00";
    doc["cubeDecisions"].push_back(cube);
    save(doc);
    Json m = load(id);
    // Three hints and not four: a repeated analysis is merged, whereas a repeated turn, move or
    // evaluation makes the save fail, as the refusal cases below show.
    EXPECT_EQ(m["moveHints"].size(), 3u);
    EXPECT_DOUBLE_EQ(m["moveHints"][0]["equity"].get<double>(), 0.3);
    EXPECT_EQ(m["cubeDecisions"].size(), 1u);
}

TEST(MatchLoad, APositionsAnalysesForEachRollAreListedInTheOrderOfTheirWholeKey) {
    const std::string id = match_uuid(66);
    Json doc = full_document(id);
    save(doc);
    // The same position and score analysed for another roll, stored after the first.
    for (Json hint : Json(doc["moveHints"])) {
        // The loop walks a copy of the array, because pushing into the array being iterated could
        // move its elements and leave the iterator dangling. The roll 1-3 becomes 1-1, which sorts
        // before 1-3 although it is stored after it.
        hint["die2"] = 1;
        doc["moveHints"].push_back(hint);
    }
    save(doc);
    const Json loaded = load(id);
    std::vector<std::array<int, 3>> order;
    for (const Json& h : loaded["moveHints"])
        order.push_back({h["die1"].get<int>(), h["die2"].get<int>(), h["rank"].get<int>()});
    // In order of storage the 1-3 plays would come first. Sorting by rank alone would mix the
    // rolls: 1-1 rank 1, then 1-3 rank 1. The expected list goes by first die, second die and then
    // rank.
    const std::vector<std::array<int, 3>> expected = {{1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {1, 3, 1}, {1, 3, 2}, {1, 3, 3}};
    EXPECT_EQ(order, expected);
}

struct BadDocument {
    const char* name;
    // Edits a copy of the full document in place. It should break one thing only, so that the
    // expected error is the one the database meets.
    std::function<void(Json&)> change;
    const char* error;  // a part of the database's error text
};

class MatchSaveRefuses : public ::testing::TestWithParam<BadDocument> {};

TEST_P(MatchSaveRefuses, AndKeepsTheStoredVersionWhole) {
    const std::string id = match_uuid(6);
    Json doc = full_document(id);
    // Makes sure there is a stored version to protect, so each case tests a refused update and not
    // a refused first save.
    save(doc);
    Json before = load(id);
    Json bad = doc;
    GetParam().change(bad);
    EXPECT_NE(save_error(bad).find(GetParam().error), std::string::npos) << save_error(bad);
    Json after = load(id);
    // Nothing is erased before this comparison, so even last_update_utc must be unchanged: a
    // refused save leaves no trace, including from sections handled before the failing one.
    EXPECT_EQ(after, before);
}

// The expected texts come from different guards: foreign keys, check constraints, column types and
// lengths, the upsert's refusal of a repeated key, and match_save's own check for an id. A renamed
// constraint must be renamed here too.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchSaveRefuses,
    ::testing::Values(
        BadDocument{"CubeActionOutOfRange", [](Json& d) { d["turns"][0]["cube_action_id"] = 7; },
                    "fk_turn_cube_action"},
        BadDocument{"HintDiceNotCanonical",
                    [](Json& d) {
                        // Makes the roll 5-3, with the larger die first. The rolls accepted in
                        // these tests, 1-3 and 1-1, have the smaller or equal die first.
                        d["moveHints"][0]["die1"] = 5;
                        d["moveHints"][0]["die2"] = 3;
                    },
                    "ck_move_hint_dice_canonical"},
        BadDocument{"NameTooLong", [](Json& d) { d["match"]["player_bottom"] = std::string(101, 'x'); },
                    "value too long for type character varying(100)"},
        BadDocument{"UnknownEngine", [](Json& d) { d["turnEvals"][0]["engine_id"] = 9; }, "fk_turn_eval_engine"},
        BadDocument{"TurnTwice", [](Json& d) { d["turns"].push_back(d["turns"][0]); },
                    "cannot affect row a second time"},
        BadDocument{"MoveTwice", [](Json& d) { d["turnMoves"].push_back(d["turnMoves"][0]); },
                    "cannot affect row a second time"},
        BadDocument{"TurnEvaluationTwice", [](Json& d) { d["turnEvals"].push_back(d["turnEvals"][0]); },
                    "cannot affect row a second time"},
        BadDocument{"MatchEvaluationTwice", [](Json& d) { d["matchEvals"].push_back(d["matchEvals"][0]); },
                    "cannot affect row a second time"},
        BadDocument{"MoveOfAMissingTurn", [](Json& d) { d["turnMoves"][0]["turn_no"] = 9; }, "fk_turn_move_turn"},
        BadDocument{"TurnWithoutPosition", [](Json& d) { d["turns"][0].erase("gnubg_position_id"); },
                    "null value in column \"position_before\""},
        BadDocument{"BadPositionId", [](Json& d) { d["turns"][0]["gnubg_position_id"] = "abc"; }, "base64"},
        BadDocument{"FractionForAnInteger", [](Json& d) { d["games"][0]["points_won"] = 2.5; },
                    "invalid input syntax for type smallint"},
        BadDocument{"RollNeitherCompleteNorUnfinished",
                    [](Json& d) {
                        d["diceRolls"][1]["dice"] = Json::array({1, 2});
                    },
                    "match_dice_roll_complete"},
        BadDocument{"TranscriptNotAnObject", [](Json& d) { d["diceTranscript"] = "x"; },
                    "null value in column \"scheme\""},
        BadDocument{"NoMatchId", [](Json& d) { d["match"].erase("id"); }, "match_save: the document has no match id"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first save of a match writes its turns, moves and evaluations in bulk
// and checks their references itself: it refuses each missing one with the
// text a save over stored turns gets from the per-row checks, stores
// nothing, and leaves the connection's checks on.
TEST(MatchSave, AFirstSaveRefusesAMissingReferenceAsASaveOverStoredTurnsDoes) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        // Table and constraint joined by a slash. The loop below splits them and lets the lambda
        // build the full message, so the text is compared for equality and not searched for a
        // part.
        const char* error;
        bool same_over_stored;  // false where only the first save keeps the document's order
    };
    auto on = [](const char* table, const char* constraint) {
        return std::string("insert or update on table \"") + table + "\" violates foreign key constraint \"" +
               constraint + "\"";
    };
    const std::vector<Case> cases = {
        {"unknown engine", [](Json& d) { d["turnEvals"][0]["engine_id"] = 9; }, "turn_eval/fk_turn_eval_engine", true},
        {"evaluation of no turn", [](Json& d) { d["turnEvals"][2]["turn_no"] = 9; }, "turn_eval/fk_turn_eval_turn",
         true},
        {"move of no turn", [](Json& d) { d["turnMoves"][1]["turn_no"] = 9; }, "turn_move/fk_turn_move_turn", true},
        {"cube action out of range", [](Json& d) { d["turns"][1]["cube_action_id"] = 7; }, "turn/fk_turn_cube_action",
         true},
        {"tutor decision out of range", [](Json& d) { d["turns"][0]["first_attempt_decision_id"] = 4; },
         "turn/fk_turn_first_attempt_decision", true},
        {"turn of no game", [](Json& d) { d["turns"].back()["game_id"] = 7; }, "turn/fk_turn_game", true},
        {"one turn missing two references",
         [](Json& d) {
             // With both references missing, the cube action is the one reported, and the first
             // save must make the same choice as a save over stored turns.
             d["turns"][0]["game_id"] = 7;
             d["turns"][0]["cube_action_id"] = 7;
         },
         "turn/fk_turn_cube_action", true},
        {"the first record's reference first",
         [](Json& d) {
             // Record 0 lacks its turn and record 1 its engine, so the turn constraint is
             // expected. The next case swaps the two and expects the engine constraint, which
             // shows that the order of the records decides and not a fixed order of the checks.
             d["turnEvals"][0]["turn_no"] = 9;
             d["turnEvals"][1]["engine_id"] = 9;
         },
         "turn_eval/fk_turn_eval_turn", false},
        {"the first record's reference first, the other way round",
         [](Json& d) {
             d["turnEvals"][0]["engine_id"] = 9;
             d["turnEvals"][1]["turn_no"] = 9;
         },
         "turn_eval/fk_turn_eval_engine", false},
    };
    // The two ids must differ in state throughout: the stored one gets its turns just below, while
    // the fresh one must stay unsaved through all the cases, or its saves would no longer be first
    // saves.
    const std::string fresh = match_uuid(63), stored = match_uuid(64);
    save(full_document(stored));
    for (const auto& c : cases) {
        Json bad = full_document(stored);
        c.change(bad);
        // The constraint is cut out before the next line shortens the table's text. For example,
        // "turn_eval/fk_turn_eval_engine" gives "fk_turn_eval_engine" here and "turn_eval" after
        // the resize.
        std::string table = c.error, constraint = table.substr(table.find('/') + 1);
        table.resize(table.find('/'));
        if (c.same_over_stored) {
            EXPECT_EQ(save_error(bad), on(table.c_str(), constraint.c_str())) << c.name;
        }
        // Sends the same broken document again under the id that is not stored, so the two ways of
        // saving are judged on identical content.
        bad["match"]["id"] = fresh;
        EXPECT_EQ(save_error(bad), on(table.c_str(), constraint.c_str())) << c.name;
        EXPECT_TRUE(load(fresh).is_null()) << c.name << ": stored";
    }
    // The checks are back on for the rest of the save: a game the document
    // drops while a turn of it is written is kept, and the save refused.
    Json games_only = full_document(fresh);
    // Stores the match with games 1, 2 and 3 but without turns, moves or evaluations, so the next
    // save still finds no stored turns while it has a game to drop.
    games_only["games"].push_back({{"game_id", 3}});
    for (const char* section : {"turns", "turnMoves", "turnEvals"}) games_only[section] = Json::array();
    save(games_only);
    Json turn_of_a_dropped_game = full_document(fresh);
    // The full document lists no game 3, so saving it drops that game while its last turn now
    // points there. The last evaluation is moved along with the turn so that the two stay in the
    // same game.
    for (const char* section : {"turns", "turnEvals"}) turn_of_a_dropped_game[section].back()["game_id"] = 3;
    EXPECT_EQ(save_error(turn_of_a_dropped_game),
              "update or delete on table \"game\" violates foreign key constraint \"fk_turn_game\" on table \"turn\"");
    Json kept = load(fresh);
    // Game 3 is still there beside games 1 and 2 and no turn was added, so the refusal undid the
    // whole save.
    EXPECT_EQ(kept["games"].size(), 3u);
    EXPECT_EQ(kept["turns"].size(), 0u);
}

// A first save writes its long sections in bulk; a key one of them repeats is
// still refused as the upsert refuses it, and nothing is stored.
TEST(MatchSave, AFirstSaveRefusesARepeatedKeyAsTheUpsertDoes) {
    // One id serves all three rounds, because a refused save leaves nothing behind and the next
    // round is again a first save.
    const std::string fresh = match_uuid(65);
    for (const char* section : {"turns", "turnMoves", "turnEvals"}) {
        Json bad = full_document(fresh);
        bad[section].push_back(bad[section][0]);
        EXPECT_EQ(save_error(bad), "ON CONFLICT DO UPDATE command cannot affect row a second time") << section;
        EXPECT_TRUE(load(fresh).is_null()) << section << ": stored";
    }
}

TEST(MatchDelete, RemovesTheMatchAndKeepsAnalysesOtherMatchesShare) {
    const std::string a = match_uuid(7), b = match_uuid(8);
    save(full_document(a));
    Json other = full_document(b);
    other["moveHints"] = Json::array();
    other["cubeDecisions"] = Json::array();
    other["positionEvaluations"] = Json::array();
    save(other);
    EXPECT_EQ(load(b)["moveHints"].size(), 3u);  // stored by match a, reached by b too

    must(shared_store()->execute("SELECT match_delete($1)", Json::array({a})));
    EXPECT_EQ(load(a), nullptr);
    // These tables hold rows by match_id and must be empty for the deleted match. The analyses are
    // missing from the list on purpose of their key: they belong to positions and are checked
    // through match b.
    for (const char* table : {"game", "turn", "turn_move", "turn_eval", "game_eval", "match_eval", "match_player",
                              "match_dice_transcript", "match_dice_roll"})
        EXPECT_EQ(
            must(shared_store()->execute(std::string("SELECT count(*) AS n FROM ") + table + " WHERE match_id = $1",
                                         Json::array({a})))[0]["n"],
            0)
            << table;
    Json kept = load(b);
    EXPECT_EQ(kept["moveHints"].size(), 3u);
    EXPECT_EQ(kept["cubeDecisions"].size(), 1u);
    // An id that names nothing deletes nothing and is no error.
    must(shared_store()->execute("SELECT match_delete($1)", Json::array({match_uuid(999)})));
}

TEST(MatchList, SummarisesScoresFiguresAndState) {
    // The store is shared with the other tests, so the number of matches already listed is taken
    // first and the test expects four more, not a fixed total.
    Json list_before = *must(shared_store()->query_json("SELECT match_list(NULL)", Json::array()));
    const std::string won = match_uuid(20), money = match_uuid(21), ended = match_uuid(22), graded = match_uuid(23);
    // A winner of false is the bottom player, true the top player and null a game still open. Game
    // 1 thus gives all of bottom's points and game 2 all of top's, while game 3 adds to the count
    // of games but not to the score.
    auto games = [](int bottom, int top) {
        return Json::array({{{"game_id", 1}, {"winner", false}, {"points_won", bottom}},
                            {{"game_id", 2}, {"winner", true}, {"points_won", top}},
                            {{"game_id", 3}, {"winner", nullptr}}});
    };
    save({{"match", {{"id", won}, {"length", 5}, {"player_bottom", "A"}}}, {"games", games(5, 2)}});
    save({{"match", {{"id", money}, {"length", 0}}}, {"games", games(9, 0)}});
    // Rolled with another player: the listing says it keeps a dice record.
    save({{"match", {{"id", ended}, {"ended_utc", "2026-12-03T00:00:00+00:00"}}},
          {"diceTranscript",
           {{"scheme", "commit-reveal-v1"},
            {"commitment_hash", "sha256"},
            {"roll_hmac", "hmac-sha256"},
            {"dice_per_roll", 2}}}});
    const char* t1 = "2026-12-01T00:00:00+00:00";
    // Engines 1 and 30 graded at the same moment, so time cannot choose between them. The score of
    // 1-2 is short of the length of 7, and no end time is given, so the match counts as
    // unfinished.
    save({{"match", {{"id", graded}, {"length", 7}, {"source", "transcribed"}}},
          {"games", games(1, 2)},
          {"matchEvals",
           Json::array({{{"engine_id", 1}, {"is_top_player", false}, {"pr_overall", 9}, {"evaluated_utc", t1}},
                        {{"engine_id", 30}, {"is_top_player", false}, {"pr_overall", 4.5}, {"evaluated_utc", t1}},
                        {{"engine_id", 30}, {"is_top_player", true}, {"pr_overall", 6.25}, {"evaluated_utc", t1}}})}});
    Json list = *must(shared_store()->query_json("SELECT match_list(NULL)", Json::array()));
    ASSERT_EQ(list.size(), list_before.size() + 4);
    // Newest saved first.
    EXPECT_EQ(list[0]["id"], graded);
    EXPECT_EQ(list[1]["id"], ended);
    EXPECT_EQ(list[3]["id"], won);
    // The time of saving cannot be known beforehand, so it is copied from the row itself. All the
    // other fields are fixed: 5-2 reaches the length of 5, which makes the match finished without
    // an ended_utc.
    EXPECT_EQ(unordered(list[3]),
              nlohmann::json::parse(R"({"id":")" + won + R"(","savedAt":)" + list[3]["savedAt"].dump() +
                                    R"(,"player1":"A","player2":null,"matchLength":5,"games":3,"engineLabel":"",
                                   "prBottom":null,"prTop":null,"scoreBottom":5,"scoreTop":2,"finished":true,
                                   "source":null,"diceRecord":false})"));
    EXPECT_EQ(list[2]["matchLength"], 0);
    EXPECT_EQ(list[2]["finished"], false);  // money play ends only by ended_utc
    EXPECT_EQ(list[1]["finished"], true);
    EXPECT_EQ(list[1]["diceRecord"], true);
    EXPECT_EQ(list[0]["diceRecord"], false);
    // Equal grading times: the higher engine id gives the figures.
    EXPECT_EQ(list[0]["engineLabel"], "Open Velm (2-ply)");
    EXPECT_DOUBLE_EQ(list[0]["prBottom"].get<double>(), 4.5);
    EXPECT_DOUBLE_EQ(list[0]["prTop"].get<double>(), 6.25);
    EXPECT_EQ(list[0]["finished"], false);
    // The argument limits the list to the newest matches, and the rows are the same as in the full
    // list. NULL, used above, means no limit.
    EXPECT_EQ(*must(shared_store()->query_json("SELECT match_list(2)", Json::array())),
              Json(Json::array({list[0], list[1]})));
    EXPECT_FALSE(shared_store()->query_json("SELECT match_list(-1)", Json::array()).ok())
        << "a negative take was accepted";
}

TEST(MatchList, ScoresCountFromTheScoreTheFirstGameStartedAt) {
    // A 5-point match recorded from 4-3 on, whose one game Bottom won by a single point.
    const std::string from_score = match_uuid(24);
    // Bottom's total is 4 before the game plus 1 won, which reaches the length of 5 and finishes
    // the match; top stays at 3. The first recorded game is number 2, so the starting score cannot
    // be tied to game 1.
    save({{"match", {{"id", from_score}, {"length", 5}}},
          {"games", Json::array({{{"game_id", 2},
                                  {"score_bottom_before", 4},
                                  {"score_top_before", 3},
                                  {"winner", false},
                                  {"points_won", 1}}})}});
    Json list = *must(shared_store()->query_json("SELECT match_list(NULL)", Json::array()));
    // Finds the row by id, since the list also holds matches saved by other tests.
    auto row = std::find_if(list.begin(), list.end(), [&](const Json& m) { return m["id"] == from_score; });
    ASSERT_NE(row, list.end());
    EXPECT_EQ((*row)["scoreBottom"], 5);
    EXPECT_EQ((*row)["scoreTop"], 3);
    EXPECT_EQ((*row)["finished"], true);
}

}  // namespace
}  // namespace br::test
