// The schema text: its reference rows, a second apply, and the constraints
// that refuse what the tables must not hold.
#include "schema_install.hpp"
#include "store_test_support.hpp"

#include <gtest/gtest.h>

namespace br::test {
namespace {

// Five row counts and the engine sequence's position joined by slashes, so one string comparison
// covers them all. In 6/3/4/12/3/33 the 12 is the number of engines and the 33 is where their id
// sequence stands; the two differ because the ids have gaps. Reading last_value does not advance
// the sequence.
const char* const kCounts =
    "SELECT (SELECT count(*) FROM cube_action) || '/' || (SELECT count(*) FROM evaluation_engine_family) || '/' || "
    "(SELECT count(*) FROM evaluation_analysis_kind) || '/' || (SELECT count(*) FROM evaluation_engine) || '/' || "
    "(SELECT count(*) FROM tutor_decision) || '/' || (SELECT last_value FROM evaluation_engine_id_seq)";

// No transaction is opened here, so the edits reach the shared store. The second apply undoes two
// of them and the closing DELETE the third, which leaves the counts as they were for other tests.
TEST(Schema, ApplyingAgainRestoresTheReferenceRowsAndKeepsOthers) {
    Direct db(shared_app_dir(), shared_database());
    EXPECT_EQ(db.value(kCounts), "6/3/4/12/3/33");
    // One edit for each behaviour checked below: a changed text together with a link that was
    // null, a changed description, and a row whose id the reference rows do not use.
    ASSERT_EQ(db.run("UPDATE evaluation_engine SET display_name = 'edited', cube_eval_engine_id = 1 WHERE id = 5; "
                     "UPDATE cube_action SET description = 'x' WHERE id = 3; "
                     "INSERT INTO tutor_decision VALUES (9, 'extra', 'Extra')"),
              "");
    ASSERT_EQ(db.run(std::string(builtin_schema().schema)), "");
    // In SQL, joining a NULL to a string gives NULL, so coalesce spells it out and the name stays
    // visible. The expected null shows that the apply clears a link as well as restoring text.
    EXPECT_EQ(db.value("SELECT display_name || '/' || coalesce(cube_eval_engine_id::text, 'null') FROM "
                       "evaluation_engine WHERE id = 5"),
              "XG (3-ply)/null");
    EXPECT_EQ(db.value("SELECT description FROM cube_action WHERE id = 3"),
              "Player declines the cube and forfeits the game at its current stake.");
    // Only engines 2 and 30 carry a link, to 3 and 31. A link left over from the edit would add
    // 5:1 to the list.
    EXPECT_EQ(db.value("SELECT string_agg(id || ':' || cube_eval_engine_id, ',') FROM evaluation_engine "
                       "WHERE cube_eval_engine_id IS NOT NULL"),
              "2:3,30:31");
    // The three escaped bytes are an em dash in UTF-8, so this also checks that the text keeps its
    // encoding.
    EXPECT_EQ(db.value("SELECT description FROM evaluation_engine WHERE id = 32"),
              "Open Velm truncated rollout, level \"truncated2\" \xE2\x80\x94 XG Roller+ class.");
    // Three reference rows plus row 9: the apply does not empty the table before filling it.
    EXPECT_EQ(db.value("SELECT count(*) FROM tutor_decision"), "4");
    ASSERT_EQ(db.run("DELETE FROM tutor_decision WHERE id = 9"), "");
    EXPECT_EQ(db.value(kCounts), "6/3/4/12/3/33");
}

// The name becomes part of the test's name, so it must be unique and made of characters GoogleTest
// accepts. The error is matched as a substring, usually the constraint's name.
struct Write {
    const char* name;
    const char* sql;
    const char* error;  // empty: accepted
};

class SchemaConstraints : public ::testing::TestWithParam<Write> {};

// Each write runs in a transaction of its own that is rolled back, and touches
// only the rows of its own match: the store is shared with the other tests of
// the program, whose matches stay behind.
TEST_P(SchemaConstraints, HoldOrRefuseTheWrite) {
    Direct db(shared_app_dir(), shared_database());
    // Parents come before the rows that refer to them. The cases rely on this match id, game 1 and
    // turn 0.
    const char* setup =
        "INSERT INTO match (id) VALUES ('00000000-0000-4000-8000-00000000aaaa'); "
        "INSERT INTO game (match_id, game_id, score_bottom_before, score_top_before) "
        "VALUES ('00000000-0000-4000-8000-00000000aaaa', 1, 0, 0); "
        "INSERT INTO turn (match_id, game_id, turn_no, player, position_before, gnubg_position_id, gnubg_match_id, "
        "cube_action_id) VALUES ('00000000-0000-4000-8000-00000000aaaa', 1, 0, false, '\\x00', 'x', 'y', 0); "
        "INSERT INTO game_eval (match_id, game_id, engine_id, is_top_player) "
        "VALUES ('00000000-0000-4000-8000-00000000aaaa', 1, 1, false); "
        "INSERT INTO match_dice_transcript VALUES ('00000000-0000-4000-8000-00000000aaaa', 's', 'h', 'r', 2);";
    ASSERT_EQ(db.run("BEGIN"), "");
    ASSERT_EQ(db.run(setup), "");
    std::string err = db.run(GetParam().sql);
    // A refused write leaves the transaction aborted, and an accepted one leaves rows behind; the
    // rollback clears both, so the next case can insert the same match id again.
    db.run("ROLLBACK");
    if (*GetParam().error == '\0')
        EXPECT_EQ(err, "");
    else
        EXPECT_NE(err.find(GetParam().error), std::string::npos) << "got: " << err;
}

// Several refusals are paired with a near neighbour that must pass, so a constraint that is too
// broad fails as well. Dice 5, 3 are refused and 3, 5 accepted, while 3, 7 is in order and so
// reaches the range check alone. The last case raises an error itself if a grading outlives its
// game, because an accepted case is judged only by the absence of an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaConstraints,
    ::testing::Values(
        Write{"RolloutWithoutTrials",
              "INSERT INTO evaluation_engine (family_id, analysis_kind_id, display_name) VALUES (1, 4, 'r')",
              "ck_evaluation_engine_kind_columns"},
        Write{"SecondEngineOfOneSetting",
              "INSERT INTO evaluation_engine (family_id, analysis_kind_id, ply_depth, display_name) VALUES (1, 1, 2, "
              "'d')",
              "uq_evaluation_engine_taxonomy"},
        Write{"PlayerWithEngineAndUser",
              "INSERT INTO player VALUES (gen_random_uuid(), NULL, 'p', gen_random_uuid(), now(), 1)",
              "ck_player_engine_or_user"},
        Write{"TwoPlayersOfOneNameWithoutEvent",
              "INSERT INTO player VALUES (gen_random_uuid(), NULL, 'p', NULL, now(), NULL); "
              "INSERT INTO player VALUES (gen_random_uuid(), NULL, 'p', NULL, now(), NULL)",
              ""},
        Write{"HintDiceHigherFirst",
              "INSERT INTO move_hint VALUES ('\\x01', 'm', 5, 3, 1, 0, 'p', 0, 0, 0, 0, 0, 0, 0, now(), 0)",
              "ck_move_hint_dice_canonical"},
        Write{"HintDiceLowerFirst",
              "INSERT INTO move_hint VALUES ('\\x01', 'm', 3, 5, 1, 0, 'p', 0, 0, 0, 0, 0, 0, 0, now(), 0)", ""},
        Write{"HintDieOfSeven",
              "INSERT INTO move_hint VALUES ('\\x01', 'm', 3, 7, 1, 0, 'p', 0, 0, 0, 0, 0, 0, 0, now(), 0)",
              "ck_move_hint_dice_range"},
        Write{"RollWithBothEntropiesAndNoDice",
              "INSERT INTO match_dice_roll VALUES ('00000000-0000-4000-8000-00000000aaaa', 0, NULL, NULL, 'a', 'b', "
              "NULL)",
              "match_dice_roll_complete"},
        Write{"RollWithOneEntropy",
              "INSERT INTO match_dice_roll VALUES ('00000000-0000-4000-8000-00000000aaaa', 0, NULL, NULL, 'a', NULL, "
              "NULL)",
              ""},
        Write{"EquityAtAThousand",
              "INSERT INTO move_hint VALUES ('\\x01', 'm', 1, 1, 1, 0, 'p', 1000, 0, 0, 0, 0, 0, 0, now(), 0)",
              "numeric field overflow"},
        Write{"TurnWithMovesDeleted",
              "INSERT INTO turn_move VALUES ('00000000-0000-4000-8000-00000000aaaa', 1, 0, 0, 8, 5); "
              "DELETE FROM turn WHERE match_id = '00000000-0000-4000-8000-00000000aaaa'",
              "fk_turn_move_turn"},
        Write{"GameDeletedWithItsGrading",
              "DELETE FROM turn WHERE match_id = '00000000-0000-4000-8000-00000000aaaa'; "
              "DELETE FROM game WHERE match_id = '00000000-0000-4000-8000-00000000aaaa'; "
              "DO $$ BEGIN IF EXISTS (SELECT 1 FROM game_eval WHERE match_id = '00000000-0000-4000-8000-00000000aaaa') "
              "THEN RAISE 'game_eval kept'; END IF; END $$",
              ""}),
    [](const auto& info) { return std::string(info.param.name); });

// 0.123456 has six decimals and is rounded, not cut, to 0.12346. The row is read back inside its
// own transaction and then rolled back, since the hint cases above use the same position and match
// values.
TEST(Schema, KeepsFiveDecimals) {
    Direct db(shared_app_dir(), shared_database());
    ASSERT_EQ(db.run("BEGIN"), "");
    ASSERT_EQ(
        db.run("INSERT INTO move_hint VALUES ('\\x01', 'm', 1, 1, 1, 0, 'p', 0.123456, 0, 0, 0, 0, 0, 0, now(), 0)"),
        "");
    EXPECT_EQ(db.value("SELECT equity FROM move_hint WHERE gnubg_position_id = '\\x01'"), "0.12346");
    db.run("ROLLBACK");
}

}  // namespace
}  // namespace br::test
