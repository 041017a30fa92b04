// The seven store commands as the page calls them: through the dispatcher,
// with the store as the app's managed state.
#include "pg_cluster.hpp"
#include "store_commands.hpp"
#include "store_test_documents.hpp"
#include "store_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <tuple>

namespace br::test {
namespace {

// Each test gets its own dispatcher and App, but the store behind them is one for all tests and
// its rows outlast a test. So a test that counts rows first empties the table, and a test that
// needs a match absent uses an id of its own or deletes it first.
class StoreCommands : public ::testing::Test {
protected:
    void SetUp() override {
        register_store_commands(m_dispatcher);
        m_app.manage(shared_store());
    }

    // Turns the dispatcher's callback into a return value. The callback writes to a local, so a
    // command must answer before `invoke` returns; one that has not is reported by name, and the
    // "unanswered" failure lets the test go on without reading an empty optional.
    Reply call(App& app, const std::string& name, const Json& args) {
        std::optional<Reply> got;
        EXPECT_TRUE(m_dispatcher.invoke(app, name, args, [&](Reply r) { got = std::move(r); }));
        EXPECT_TRUE(got.has_value()) << name << " answered later than at once";
        return got.value_or(Reply::failure("unanswered"));
    }
    // For calls that must succeed. A refusal is recorded with its text, but the test goes on. A
    // command with nothing to return is compared with nullptr, since its reply reads as JSON null.
    Json ok(const std::string& name, const Json& args = Json::object()) {
        Reply r = call(m_app, name, args);
        EXPECT_TRUE(r.ok) << name << ": " << r.error;
        return r.value_json();
    }
    // For calls that must be refused: hands back the text, which the caller compares, because a
    // refusal for another reason would otherwise pass as the expected one.
    std::string error(const std::string& name, const Json& args = Json::object()) {
        Reply r = call(m_app, name, args);
        EXPECT_FALSE(r.ok) << name << " succeeded";
        return r.error;
    }

    Dispatcher m_dispatcher;
    App m_app;
};

TEST_F(StoreCommands, PositionsAreSavedListedAndDeleted) {
    // Positions saved by other tests would still be in the table, and the sizes below (0, then 3,
    // then 2) are exact.
    must(shared_store()->execute("DELETE FROM saved_position", Json::array()));
    EXPECT_EQ(ok("list_positions"), Json::array());
    const char* now = "2026-12-01T10:00:00.000Z";
    Json base = {{"name", "P"}, {"matchId", kStartMatch}, {"now", now}};
    // The optional keeps two cases apart that JSON treats differently: nullopt leaves the key
    // `notes` out, while Json(nullptr) sends it with the value null.
    auto with = [&](const std::string& id, const std::string& pos, std::optional<Json> notes) {
        Json a = base;
        a["id"] = id;
        a["positionId"] = pos;
        if (notes) a["notes"] = *notes;
        return a;
    };
    // Absent, null and empty notes are three different inputs. The first two must both be listed
    // as null, and the empty text must come back as "" and not turn into null.
    EXPECT_EQ(ok("save_position", with(match_uuid(201), position_id(1), std::nullopt)), nullptr);
    EXPECT_EQ(ok("save_position", with(match_uuid(202), position_id(2), Json(nullptr))), nullptr);
    EXPECT_EQ(ok("save_position", with(match_uuid(203), position_id(3), Json(""))), nullptr);
    // Keyed by position id, so the checks do not depend on the order of the list. Looking up an id
    // that was not listed also gives null, so it is the size of 3 checked further down that shows
    // all three rows are there.
    std::map<std::string, Json> notes;
    for (auto& row : ok("list_positions")) notes[row["positionId"]] = row["notes"];
    EXPECT_EQ(notes[position_id(1)], nullptr);
    EXPECT_EQ(notes[position_id(2)], nullptr);
    EXPECT_EQ(notes[position_id(3)], "");

    Json no_name = with(match_uuid(204), position_id(4), std::nullopt);
    no_name.erase("name");
    EXPECT_EQ(error("save_position", no_name),
              "invalid args `name` for command `save_position`: command save_position missing required key name");
    Json bad_notes = with(match_uuid(204), position_id(4), Json(5));
    // Only the part that names the argument is compared, not the wording about the wrong type that
    // goes with it.
    EXPECT_NE(error("save_position", bad_notes).find("invalid args `notes`"), std::string::npos);
    EXPECT_EQ(ok("list_positions").size(), 3u);
    // Here the argument is a string, as the command wants, so it gets past the reading of
    // arguments. The refusal is PostgreSQL's own text, passed on without the `invalid args`
    // prefix.
    EXPECT_EQ(error("save_position", with("not-a-uuid", position_id(4), std::nullopt)),
              "invalid input syntax for type uuid: \"not-a-uuid\"");

    // Deleting is repeatable: the second call finds no row and still answers null, and the list
    // shrinks only once, from 3 to 2.
    EXPECT_EQ(ok("delete_position", {{"id", match_uuid(201)}}), nullptr);
    EXPECT_EQ(ok("delete_position", {{"id", match_uuid(201)}}), nullptr);
    EXPECT_EQ(ok("list_positions").size(), 2u);
}

TEST_F(StoreCommands, MatchesAreSavedLoadedListedAndDeleted) {
    const std::string id = match_uuid(301);
    Json doc = full_document(id);
    EXPECT_EQ(ok("save_match", {{"doc", doc}}), nullptr);
    Json loaded = ok("load_match", {{"id", id}});
    EXPECT_EQ(loaded["turns"].size(), doc["turns"].size());
    // What `load_match` returns must itself be a document `save_match` accepts, and here it is
    // saved over the match already stored under the same id.
    EXPECT_EQ(ok("save_match", {{"doc", loaded}}), nullptr);
    bool listed = false;
    // The list may hold matches left by other tests, so the test looks for its own id instead of
    // comparing the whole list.
    for (auto& row : ok("list_matches")) listed = listed || row["id"] == id;
    EXPECT_TRUE(listed);
    EXPECT_EQ(ok("delete_match", {{"id", id}}), nullptr);
    EXPECT_EQ(error("load_match", {{"id", id}}), "match " + id + " not found");
    EXPECT_EQ(error("load_match", {{"id", "xyz"}}), "invalid input syntax for type uuid: \"xyz\"");
    EXPECT_EQ(ok("delete_match", {{"id", id}}), nullptr);

    EXPECT_EQ(error("save_match"),
              "invalid args `doc` for command `save_match`: command save_match missing required key doc");
    // With the key present but null the argument counts as given, so the refusal comes from the
    // save itself, which finds no match id. With the key missing, as above, the command never gets
    // that far.
    EXPECT_EQ(error("save_match", {{"doc", nullptr}}), "match_save: the document has no match id");
    EXPECT_NE(error("load_match", {{"id", 5}}).find("invalid args `id` for command `load_match`"), std::string::npos);
}

TEST_F(StoreCommands, TheListStopsAtTwoHundredNewestFirst) {
    // Each match goes in by its own statement, so they are stored one after another, ids 1000 to
    // 1200, the last being the newest. A document with nothing but a match id is enough to be
    // listed.
    for (unsigned i = 0; i < 201; ++i)
        must(shared_store()->execute("SELECT match_save($1::jsonb)",
                                     Json::array({Json({{"match", {{"id", match_uuid(1000 + i)}}}}).dump()})));
    Json list = ok("list_matches");
    // An assertion and not an expectation, because the next check reads the first row. Of 201
    // matches the newest, 1000 + 200 = 1200, must lead, and the oldest, 1000, must be the one cut
    // off.
    ASSERT_EQ(list.size(), 200u);
    EXPECT_EQ(list[0]["id"], match_uuid(1200));
    for (auto& row : list) EXPECT_NE(row["id"], match_uuid(1000));
}

// What no match or position can hold is refused with the field named, and
// nothing of it is written.
TEST_F(StoreCommands, InputNoRowCanHoldIsRefusedWithItsField) {
    const std::string id = match_uuid(311);
    // `damage` spoils one field of a fresh full document, and `says` is the refusal after the
    // prefix that names argument and command.
    struct Case {
        const char* name;
        std::function<void(Json&)> damage;
        const char* says;
    };
    // Messages count list entries from 0 and show the value as it was sent: the number -3 bare,
    // the text "-3" in quotes, " Infinity" with its leading space. PostgreSQL would itself accept
    // infinity as a timestamp, so these cases need a check of their own.
    const std::vector<Case> matches = {
        {"negative score", [](Json& d) { d["games"][1]["score_top_before"] = -1; },
         "games[1].score_top_before is -1; it cannot be negative"},
        {"negative points", [](Json& d) { d["games"][0]["points_won"] = -3; },
         "games[0].points_won is -3; it cannot be negative"},
        {"negative points as text", [](Json& d) { d["games"][0]["points_won"] = "-3"; },
         "games[0].points_won is \"-3\"; it cannot be negative"},
        {"negative length", [](Json& d) { d["match"]["length"] = -5; }, "match.length is -5; it cannot be negative"},
        {"end at infinity", [](Json& d) { d["match"]["ended_utc"] = " Infinity"; },
         "match.ended_utc is \" Infinity\", which is no time"},
        {"grading at minus infinity", [](Json& d) { d["matchEvals"][1]["evaluated_utc"] = "-infinity"; },
         "matchEvals[1].evaluated_utc is \"-infinity\", which is no time"},
    };
    for (const auto& c : matches) {
        Json doc = full_document(id);
        c.damage(doc);
        EXPECT_EQ(error("save_match", {{"doc", doc}}),
                  std::string("invalid args `doc` for command `save_match`: ") + c.says)
            << c.name;
        // All cases share one id, so a part of any refused document that had been written would
        // show here as a match that can be loaded.
        EXPECT_EQ(error("load_match", {{"id", id}}), "match " + id + " not found") << c.name;
    }

    must(shared_store()->execute("DELETE FROM saved_position", Json::array()));
    Json position = {{"id", match_uuid(312)},
                     {"name", "P"},
                     {"positionId", position_id(1)},
                     {"matchId", kStartMatch},
                     {"now", "2026-12-01T10:00:00.000Z"}};
    // The texts are built with an explicit length because a plain literal would end at its first
    // NUL: "ab\0cd" with 5 keeps all five characters, without it only "ab" would be sent.
    const std::vector<std::tuple<const char*, Json, const char*>> positions = {
        {"name", std::string("ab\0cd", 5), "the text holds a NUL character, which the store cannot keep"},
        {"notes", std::string("x\0", 2), "the text holds a NUL character, which the store cannot keep"},
        {"now", "infinity", "\"infinity\" is no time"},
    };
    for (const auto& [key, value, says] : positions) {
        Json args = position;
        args[key] = value;
        EXPECT_EQ(error("save_position", args),
                  std::string("invalid args `") + key + "` for command `save_position`: " + says);
    }
    // The table was emptied before the loop, so an empty list shows that none of the refused
    // positions left a row.
    EXPECT_EQ(ok("list_positions"), Json::array());
}

// Only an argument the dispatcher cannot read is invalid args; what the store
// refuses, before the server or in it, is a failure.
TEST_F(StoreCommands, RefusalsKeepTheirCodes) {
    const std::string id = match_uuid(313);
    Json position = {{"id", id},
                     {"name", "P"},
                     {"positionId", position_id(1)},
                     {"matchId", kStartMatch},
                     {"now", "2026-12-01T10:00:00.000Z"}};
    auto with = [&](const char* key, const Json& value) {
        Json a = position;
        a[key] = value;
        return a;
    };
    Json negative = full_document(id);
    negative["match"]["length"] = -5;
    // The code cannot be told from the text: a NUL in `name` is answered with a message that
    // begins `invalid args`, yet its code is Failed. InvalidArgs is left to the missing argument.
    const std::vector<std::tuple<const char*, const char*, Json, ErrorCode>> cases = {
        {"a missing argument", "delete_match", Json::object(), ErrorCode::InvalidArgs},
        {"a NUL in a text", "save_position", with("name", std::string("a\0", 2)), ErrorCode::Failed},
        {"a time at infinity", "save_position", with("now", "infinity"), ErrorCode::Failed},
        {"a negative length", "save_match", {{"doc", negative}}, ErrorCode::Failed},
        {"the server's refusal", "delete_match", {{"id", "not-a-uuid"}}, ErrorCode::Failed},
        {"a match not there", "load_match", {{"id", id}}, ErrorCode::Failed},
    };
    for (const auto& [what, command, args, code] : cases) {
        Reply r = call(m_app, command, args);
        EXPECT_FALSE(r.ok) << what;
        EXPECT_EQ(r.code, code) << what << ": " << r.error;
    }
}

// The command sends the long sections in a form of its own; whatever they
// hold, it stores the rows and gives the refusals that the whole document
// saved as json does.
TEST_F(StoreCommands, SavingMatchesTheWholeDocumentsSave) {
    // The same content is stored under two ids, once by the command and once by `match_save` on
    // the whole document, so both results can be loaded and compared side by side.
    const std::string by_command = match_uuid(321), whole = match_uuid(322);
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
    };
    // The table does not say which cases are accepted. The whole document's save decides that, and
    // the command has to end the same way, with the same rows or the same refusal text.
    const std::vector<Case> cases = {
        {"as stored", [](Json&) {}},
        {"texts where numbers and flags go",
         [](Json& d) {
             d["turns"][0]["die1"] = "3";
             d["turnMoves"][0]["is_hit"] = "true";
             d["turnEvals"][0]["luck_equity"] = "0.5";
         }},
        {"texts an array literal must quote",
         [](Json& d) {
             // Unquoted, these would change in a PostgreSQL array literal: the comma in "
             // 13/10,6/5 " would split it into two elements and its outer spaces would be dropped,
             // and NULL would become a null instead of a text.
             d["turns"][0]["notation"] = "a \"b\" \\ {c,d} ";
             d["turns"][1]["notation"] = "";
             d["turnMoves"][2]["notation"] = "NULL";
             d["turns"][0]["first_attempt_notation"] = " 13/10,6/5 ";
         }},
        {"fields absent, null, unknown or in another order",
         [](Json& d) {
             d["turns"][0].erase("turn_duration_ms");
             d["turns"][1]["pips_top_before"] = nullptr;
             d["turnEvals"][2]["remark"] = "x";
             Json reversed = Json::object();
             const Json& last = d["turns"].back();
             for (auto it = last.rbegin(); it != last.rend(); ++it) reversed[it.key()] = it.value();
             d["turns"].back() = reversed;
         }},
        {"a number that is none", [](Json& d) { d["turnEvals"][1]["luck_equity"] = std::nan(""); }},
        {"numbers of every form and size a copied row holds",
         [](Json& d) {
             // Fourteen values spread over turns 0 to 3 and engines 2 to 5, so that no two added
             // rows share a key: i = 13 gives turn 13 % 4 = 1 and engine 2 + 13 / 4 = 5. 999.99999
             // stays just under 1000, which the column refuses as an overflow.
             auto& evals = d["turnEvals"];
             const std::vector<Json> lucks = {0,     -0.5, 1e-05, 123.45678, 0.123456, -0.000005, 999.99999,
                                              150.0, 2,    -3e2,  0.00049,   -12.3e-3, 12345e-2,  nullptr};
             // The first game's four turns graded by more engines, one of these each.
             for (std::size_t i = 0; i < lucks.size(); ++i)
                 evals.push_back({{"game_id", 1},
                                  {"turn_no", i % 4},
                                  {"engine_id", 2 + i / 4},
                                  {"chequer_error_millipoints", i},
                                  {"cube_error_millipoints", -static_cast<int>(i)},
                                  {"luck_equity", lucks[i]}});
             // Null and absent must be stored alike by both ways. 2147483647 and -2147483648 are
             // the ends of a signed 32-bit integer, and -32768 further down is the lowest 16-bit
             // one.
             evals[0]["chequer_error_millipoints"] = nullptr;
             evals[1].erase("cube_error_millipoints");
             evals[2]["chequer_error_millipoints"] = 2147483647;
             evals[3]["cube_error_millipoints"] = -2147483648;
             d["turnMoves"][0]["is_hit"] = true;
             d["turnMoves"][1]["notation"] = nullptr;
             d["turnMoves"][2]["from_point"] = -32768;
         }},
        {"no section of moves", [](Json& d) { d["turnMoves"] = Json::array(); }},
        {"a nested value",
         [](Json& d) {
             d["turns"][0]["notation"] = {{"a", 1}};
         }},
        {"a NUL in a text",
         [](Json& d) {
             // The literal is split because "\05" would be read as one octal escape. Joined this
             // way it holds four characters: 8, /, NUL and 5, which is the length given.
             d["turnMoves"][0]["notation"] = std::string(
                 "8/\0"
                 "5",
                 4);
         }},
        {"a record that is no object", [](Json& d) { d["turnEvals"].push_back(5); }},
        {"a section that is no list",
         [](Json& d) {
             d["turnMoves"] = {{"game_id", 1}};
         }},
        {"a fraction where a whole number goes", [](Json& d) { d["turnMoves"][0]["from_point"] = 1.5; }},
        {"a whole number written as a fraction", [](Json& d) { d["turns"][0]["pips_bottom_before"] = 167.0; }},
        {"a number out of its column's range", [](Json& d) { d["turnEvals"][0]["engine_id"] = 99999; }},
        {"a repeated evaluation", [](Json& d) { d["turnEvals"].push_back(d["turnEvals"][0]); }},
        {"a repeated move", [](Json& d) { d["turnMoves"].push_back(d["turnMoves"][1]); }},
        {"flags of a move absent or null",
         [](Json& d) {
             d["turnMoves"][2].erase("is_hit");
             d["turnMoves"][1]["is_bear_off"] = nullptr;
         }},
        {"texts a copied row must escape",
         [](Json& d) {
             // In the text format of PostgreSQL's COPY a tab separates columns, a newline ends the
             // row, \N means null and \. ends the data, so each must be escaped to arrive as plain
             // text. The lone backslash would otherwise join with whatever follows it.
             d["turnMoves"][0]["notation"] = "a\tb\nc\rd \\N \\. \"e\"";
             d["turnMoves"][1]["notation"] = "\\";
         }},
        {"an evaluation of no turn", [](Json& d) { d["turnEvals"][1]["turn_no"] = 99; }},
        {"a move of no turn", [](Json& d) { d["turnMoves"][2]["turn_no"] = 99; }},
        {"an unknown engine", [](Json& d) { d["turnEvals"].back()["engine_id"] = 9; }},
        {"a turn of no game", [](Json& d) { d["turns"].back()["game_id"] = 7; }},
    };
    for (const auto& c : cases) {
        // Both ids are cleared first, so each case is a first save and no rows of the case before
        // can make the two sides agree or differ.
        for (const auto& id : {by_command, whole}) ok("delete_match", {{"id", id}});
        Json doc = full_document(by_command);
        c.change(doc);
        Reply saved = call(m_app, "save_match", {{"doc", doc}});
        // Only the match id changes, after the command has had the document, so the second way
        // gets the same changed content.
        doc["match"]["id"] = whole;
        std::string refusal =
            error_of(shared_store()->execute("SELECT match_save($1::json)", Json::array({doc.dump()})));
        // `error_of` gives an empty text for a statement that succeeded, so this one comparison
        // covers both whether the save was accepted and why it was not. It stops the test at the
        // first case that differs.
        ASSERT_EQ(saved.ok ? "" : saved.error, refusal) << c.name;
        if (!saved.ok) continue;
        Json a = ok("load_match", {{"id", by_command}}), b = ok("load_match", {{"id", whole}});
        for (const char* section : {"seats", "games", "turns", "turnMoves", "turnEvals"}) {
            // The match id is the one field meant to differ between the two copies, so it is taken
            // out of each row before comparing.
            for (Json* loaded : {&a, &b})
                for (auto& row : (*loaded)[section]) row.erase("match_id");
            EXPECT_EQ(a[section], b[section]) << c.name << ": " << section;
        }
    }
}

// A first save copies its moves and evaluations, and saves again with every
// section as columns only when the copy was refused: a save whose copy holds
// texts it must escape sends the statements of any other, fewer than one
// whose evaluations the copy refuses. An evaluation of no turn is never
// copied: that save goes the road of a refused copy at once.
TEST_F(StoreCommands, AFirstSaveIsMadeOnceUnlessItsCopyIsRefused) {
    const std::string id = match_uuid(341);
    // Returns how far the counter of sent statements moved. The delete comes before the counter is
    // read, so it is not counted, and it makes each save a first one.
    auto statements = [&](const Json& doc, const std::string& refusal) {
        ok("delete_match", {{"id", id}});
        long before = PgCluster::statements_sent;
        Reply r = call(m_app, "save_match", {{"doc", doc}});
        EXPECT_EQ(r.ok ? "" : r.error, refusal);
        if (!r.ok) {
            EXPECT_EQ(error("load_match", {{"id", id}}), "match " + id + " not found");
        }
        return PgCluster::statements_sent - before;
    };
    Json escaped = full_document(id), refused = full_document(id), of_no_turn = full_document(id);
    escaped["turnMoves"][0]["notation"] = "a\tb\nc\rd \\N \\. \"e\"";
    // 1000 is too large for the column, which only the server finds out, so the copy is tried and
    // refused. Turn 99 exists in no game, so that document is not copied at all.
    refused["turnEvals"][1]["luck_equity"] = 1000;
    of_no_turn["turnEvals"][1]["turn_no"] = 99;
    long refusing = statements(refused, "numeric field overflow");
    long not_copied = statements(
        of_no_turn, "insert or update on table \"turn_eval\" violates foreign key constraint \"fk_turn_eval_turn\"");
    long once = statements(full_document(id), "");
    // Counts are compared with each other and not with fixed numbers, so a change in how many
    // statements a save takes does not break the test as long as the order not copied < saved once
    // < copy refused holds.
    EXPECT_LT(once, refusing);
    EXPECT_LT(not_copied, once);
    EXPECT_EQ(statements(escaped, ""), once);
    // Relies on the escaped document being the last one saved under this id: the copy must have
    // kept its tab, line breaks and backslashes as they were.
    EXPECT_EQ(ok("load_match", {{"id", id}})["turnMoves"][0]["notation"], escaped["turnMoves"][0]["notation"]);
}

// A save passes over the games it stored as they are; a game is never passed
// over once anything changed its rows: after each save the rows are those a
// save of the whole document as json leaves.
TEST_F(StoreCommands, AGameIsPassedOverOnlyWhileItIsStoredAsSent) {
    const std::string by_command = match_uuid(331), whole = match_uuid(332);
    // How a step reaches the match under `by_command`: through the command, through `match_save`
    // on the document as json, or by deleting both matches. The match under `whole` is always
    // saved as json, whichever way the other takes.
    enum class Via { Command, WithoutHashes, Delete };
    struct Step {
        Via via;
        std::function<void(Json&)> change;
    };
    // Each step's change is made to a fresh full document, not to the one of the step before, so
    // `same` after `other_luck` means changing back.
    auto same = [](Json&) {};
    auto other_luck = [](Json& d) { d["turnEvals"][4]["luck_equity"] = 0.5; };
    // In the first scenario the luck goes to 0.5 and back. If the hash from the first save
    // outlived the second, the third would take the game as stored and leave 0.5 in its row.
    const std::vector<std::pair<const char*, std::vector<Step>>> scenarios = {
        {"an evaluation of one game changes and changes back",
         {{Via::Command, same}, {Via::Command, other_luck}, {Via::Command, same}}},
        {"a move goes and comes back",
         {{Via::Command, same}, {Via::Command, [](Json& d) { d["turnMoves"].erase(2); }}, {Via::Command, same}}},
        {"a game's last turn goes",
         {{Via::Command, same},
          {Via::Command,
           [](Json& d) {
               // The evaluation goes with its turn, because one left without a turn would be
               // refused by the foreign key and the step would not be a valid save.
               d["turns"].erase(5);
               d["turnEvals"].erase(5);
           }},
          {Via::Command, same}}},
        {"a save without hashes changes a game in between",
         {{Via::Command, same}, {Via::WithoutHashes, other_luck}, {Via::Command, same}}},
        {"the match is deleted in between", {{Via::Command, same}, {Via::Delete, same}, {Via::Command, other_luck}}},
    };
    for (const auto& [name, steps] : scenarios) {
        for (const auto& id : {by_command, whole}) ok("delete_match", {{"id", id}});
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            Json doc = full_document(by_command);
            step.change(doc);
            Json copy = doc;
            copy["match"]["id"] = whole;
            // With the rows gone, whatever was known of the games must be gone too: the next save
            // has to store every game in full, and there is nothing to compare until then.
            if (step.via == Via::Delete) {
                for (const auto& id : {by_command, whole}) ok("delete_match", {{"id", id}});
                continue;
            }
            if (step.via == Via::Command)
                ok("save_match", {{"doc", doc}});
            else
                must(shared_store()->execute("SELECT match_save($1::json)", Json::array({doc.dump()})));
            must(shared_store()->execute("SELECT match_save($1::json)", Json::array({copy.dump()})));
            // Compared after every saving step and not just at the end, since a later save could
            // cover up a game wrongly passed over earlier.
            Json a = ok("load_match", {{"id", by_command}}), b = ok("load_match", {{"id", whole}});
            for (const char* section : {"seats", "games", "turns", "turnMoves", "turnEvals"}) {
                for (Json* loaded : {&a, &b})
                    for (auto& row : (*loaded)[section]) row.erase("match_id");
                EXPECT_EQ(a[section], b[section]) << name << ", step " << i << ": " << section;
            }
        }
    }
}

// A game the save leaves out because its hash was stored is refused, before
// anything is written, when its hash is no longer the stored one by the time
// the save runs (another save came in between); the command then saves again
// with every game.
TEST_F(StoreCommands, AGameLeftOutThatChangedSinceIsRefusedBeforeAnyWrite) {
    const std::string id = match_uuid(341);
    ok("delete_match", {{"id", id}});
    Json doc = full_document(id);
    ok("save_match", {{"doc", doc}});
    Json stored =
        must(shared_store()->execute("SELECT game_id, digest FROM match_game_digests($1)", Json::array({id})));
    // One digest for each of the two games, and the statement built below names both.
    ASSERT_EQ(stored.size(), 2u);
    // The head keeps the match and its games but none of the long sections, so the statement
    // carries no rows for the games it leaves out.
    Json head = doc;
    for (const char* section : {"turns", "turnMoves", "turnEvals"}) head.erase(section);
    // Builds two PostgreSQL array literals in the same row order, so the n-th hash belongs to the
    // n-th id. A comma is added once the text is longer than its opening brace: "{", "{1", "{1,2".
    // Both games are left out; only the hash given for game 1 varies.
    auto save_leaving_out_game_one = [&](const std::string& its_hash) {
        std::string ids = "{", hashes = "{";
        for (const auto& row : stored) {
            ids += (ids.size() > 1 ? "," : "") + row["game_id"].get<std::string>();
            hashes +=
                (hashes.size() > 1 ? "," : "") + (row["game_id"] == "1" ? its_hash : row["digest"].get<std::string>());
        }
        return shared_store()->execute(
            "SELECT match_save_sections($1::jsonb, NULL, NULL, NULL, NULL, NULL, NULL, $2::text[], $3::text[], "
            "'{1,2}')",
            Json::array({head.dump(), ids + "}", hashes + "}"}));
    };
    EXPECT_EQ(error_of(save_leaving_out_game_one("0")),
              "match_save: a game left out of the save changed after its hash was read")
        << "a game left out under a hash not stored was taken as stored";
    // All turns must still be there, which shows that the refusal came before any row was removed.
    EXPECT_EQ(ok("load_match", {{"id", id}})["turns"].size(), doc["turns"].size());
    // Under the stored hashes both games stay as they are.
    must(save_leaving_out_game_one(stored[0]["game_id"] == "1" ? stored[0]["digest"] : stored[1]["digest"]));
    // The statement held no turns or evaluations, so full counts here show that a game left out
    // keeps its rows instead of being emptied.
    Json loaded = ok("load_match", {{"id", id}});
    EXPECT_EQ(loaded["turns"].size(), doc["turns"].size());
    EXPECT_EQ(loaded["turnEvals"].size(), doc["turnEvals"].size());
}

// Without the fixture nothing is managed in the App. Registering the commands works all the same;
// the missing store is noticed only when a command is called, and the reply names the field and
// the command.
TEST(StoreCommandsWithoutStore, NameTheMissingState) {
    Dispatcher d;
    register_store_commands(d);
    App app;
    std::optional<Reply> got;
    d.invoke(app, "list_matches", Json::object(), [&](Reply r) { got = std::move(r); });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->error,
              "state not managed for field `store` on command `list_matches`. You must call `.manage()` before "
              "using this command");
}

}  // namespace
}  // namespace br::test
