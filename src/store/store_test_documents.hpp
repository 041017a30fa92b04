/*
 * Builds match data in memory without a clock, a random source or a server, so equal arguments
 * give equal results in each run. Two small functions turn a number into a position id or a match
 * uuid; the large one lays out fixed sections first, then fills the per-turn ones from a table.
 * Sections refer to one another by repeated values: game_id and turn_no tie moves and turn
 * evaluations to a turn, while position id and match id tie the analyses to it. A value changed in
 * one place has to be changed wherever it is repeated.
 */
#pragma once
// Match documents for the store's tests.
#include "command.hpp"

#include <string>

namespace br::test {

// A canonical position id (14 characters, standard alphabet) made from n.
inline std::string position_id(unsigned n) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Ten of the twelve bytes get filled. They hold 80 bits while 14 characters of six bits hold
    // 84, so the zeros in b[10] supply the last four bits, whatever n is. The array is twelve long
    // so that the second loop can read whole groups of three.
    unsigned char b[12] = {};
    // One of the four bytes of the product, moved on by i * 37 + n so that bytes four apart
    // differ, then cut to eight bits. Unsigned arithmetic wraps, so a large n does no harm. For n
    // = 0 the bytes are 0, 37, 74 and so on, up to 333 - 256 = 77 at i = 9.
    for (int i = 0; i < 10; ++i) b[i] = static_cast<unsigned char>((n * 2654435761u >> (i % 4 * 8)) + i * 37 + n);
    std::string out;
    for (int i = 0; i < 12; i += 3) {
        // Three bytes make 24 bits, which are read from the top, six at a time, as four
        // characters. For n = 0 the first group 0, 37, 74 splits into 0, 2, 21, 10 and gives
        // "ACVK".
        unsigned v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
        out += abc[v >> 18 & 63];
        out += abc[v >> 12 & 63];
        out += abc[v >> 6 & 63];
        out += abc[v & 63];
    }
    // The loop makes 16 characters. The last two come wholly from zero bits and are both "A", so
    // cutting them loses nothing of the ten bytes.
    return out.substr(0, 14);
}

// The number fills the last group as twelve hex digits, so different numbers give different ids;
// 26 ends in 00000000001a. The fixed part has 24 characters, which with the digits and the closing
// zero makes 37 bytes, within the 40 of the buffer.
inline std::string match_uuid(unsigned n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "6f1c2a3b-0000-4000-8000-%012x", n);
    return buf;
}

// Two games of a 5-point match: a pass, a double and take, moves, every
// evaluation section, analyses keyed by position, and a dice record with an
// unfinished roll.
inline Json full_document(const std::string& id) {
    // The one timestamp for creation, start, turns and evaluations. Turns therefore can't be put
    // in order by time, only by turn_no.
    const std::string t0 = "2026-12-01T10:00:00+00:00";
    // The values agree with each other: game 1 is won by false for 2 points, so game 2 starts with
    // score_bottom_before 2, and the cube gains are measured from no_double_equity, 0.62 - 0.41 =
    // 0.21 and 1 - 0.41 = 0.59. The id passed in reaches match.id alone, so documents with
    // different ids share their position ids and analyses. The unfinished game 2 has null for its
    // winner and points, while the second gameEvals row leaves keys out altogether.
    Json doc = {
        {"match",
         {{"id", id},
          {"length", 5},
          {"player_bottom", "Ada"},
          {"player_top", "GNU Backgammon"},
          {"crawford", true},
          {"jacoby", false},
          {"source", "played"},
          {"created_utc", t0},
          {"started_at", t0},
          {"ended_utc", nullptr},
          {"player_bottom_country", "AT"},
          {"event", "Club night"},
          {"venue", "Linz"},
          {"round", "Final"},
          {"event_date", "2026-12-05"},
          {"annotator", "Eve"}}},
        {"seats", Json::array({{{"name", "Ada"}, {"engine_id", nullptr}, {"sort_order", 0}},
                               {{"name", "GNU Backgammon"}, {"engine_id", 1}, {"sort_order", 1}}})},
        {"games", Json::array({{{"game_id", 1},
                                {"score_bottom_before", 0},
                                {"score_top_before", 0},
                                {"is_crawford", false},
                                {"opening_die1", 3},
                                {"opening_die2", 1},
                                {"winner", false},
                                {"points_won", 2},
                                {"was_resign", false}},
                               {{"game_id", 2},
                                {"score_bottom_before", 2},
                                {"score_top_before", 0},
                                {"is_crawford", false},
                                {"opening_die1", 6},
                                {"opening_die2", 5},
                                {"winner", nullptr},
                                {"points_won", nullptr},
                                {"was_resign", false}}})},
        {"turnMoves", Json::array()},
        {"turnEvals", Json::array()},
        {"gameEvals", Json::array({{{"game_id", 1},
                                    {"engine_id", 1},
                                    {"is_top_player", false},
                                    {"pr_chequer", 4.125},
                                    {"pr_cube", 1.5},
                                    {"pr_overall", 3.25},
                                    {"er_chequer", 5.5},
                                    {"er_cube", 0.75},
                                    {"luck_total", -0.12345},
                                    {"unforced_error_count", 2},
                                    {"blunder_count", 1},
                                    {"very_bad_count", 0},
                                    {"evaluated_utc", t0}},
                                   {{"game_id", 1},
                                    {"engine_id", 1},
                                    {"is_top_player", true},
                                    {"pr_overall", 2.5},
                                    {"evaluated_utc", t0}}})},
        {"matchEvals",
         Json::array({{{"engine_id", 1},
                       {"is_top_player", false},
                       {"pr_overall", 3.25},
                       {"rating_at_analysis_time", 1700.5},
                       {"experience_at_analysis", 420},
                       {"evaluated_utc", t0}},
                      {{"engine_id", 1}, {"is_top_player", true}, {"pr_overall", 2.5}, {"evaluated_utc", t0}}})},
        {"moveHints", Json::array()},
        {"cubeDecisions", Json::array({{{"gnubg_position_id", position_id(12)},
                                        {"gnubg_match_id", "cAkAAAAAAAAA"},
                                        {"evaluation_engine_id", 1},
                                        {"plies", 2},
                                        {"recommended_action_id", 1},
                                        {"no_double_equity", 0.41},
                                        {"take_equity", 0.62},
                                        {"drop_equity", 1},
                                        {"double_take_gain", 0.21},
                                        {"double_drop_gain", 0.59},
                                        {"too_good_to_double", false},
                                        {"cube_efficiency", 0.68},
                                        {"our_win_prob", 0.71},
                                        {"our_gammon_prob", 0.2},
                                        {"our_backgammon_prob", 0.01},
                                        {"opp_win_prob", 0.29},
                                        {"opp_gammon_prob", 0.05},
                                        {"opp_backgammon_prob", 0},
                                        {"evaluated_utc", t0}}})},
        {"positionEvaluations", Json::array({{{"gnubg_position_id", position_id(10)},
                                              {"gnubg_match_id", "cAgAAAAAAAAA"},
                                              {"evaluation_engine_id", 30},
                                              {"plies", 2},
                                              {"equity", 0.01234},
                                              {"cubeful_equity", 0.0234},
                                              {"win_prob", 0.5},
                                              {"win_gammon", 0.15},
                                              {"win_backgammon", 0.01},
                                              {"lose_gammon", 0.14},
                                              {"lose_backgammon", 0.01},
                                              {"evaluated_utc", t0}}})},
        {"diceTranscript",
         {{"scheme", "commit-reveal-v1"},
          {"commitment_hash", "sha256"},
          {"roll_hmac", "hmac-sha256"},
          {"dice_per_roll", 2}}},
        {"diceRolls", Json::array({{{"nonce", 0},
                                    {"seat_one_commitment", "c1"},
                                    {"seat_two_commitment", "c2"},
                                    {"seat_one_entropy", "e1"},
                                    {"seat_two_entropy", "e2"},
                                    {"dice", Json::array({3, 1})}},
                                   {{"nonce", 1},
                                    {"seat_one_commitment", "c3"},
                                    {"seat_two_commitment", nullptr},
                                    {"seat_one_entropy", "e3"},
                                    {"seat_two_entropy", nullptr},
                                    {"dice", nullptr}}})},
    };
    // Game 1: four turns; the last is a double that is taken. Game 2: a roll and a pass.
    struct T {
        // Turns count from 0 again in each game, so it takes both numbers to name a turn.
        int game, no;
        bool player;
        // Zero stands for absent in the dice and in cube_after; owner_after is read only when
        // cube_after is not zero.
        int die1, die2, action, cube_after, owner_after;
        // Numbers to pass to position_id, not ids. Equal numbers give equal ids, which is how rows
        // come to share a position.
        unsigned pos, pos_after;
        // Null for a turn in which no checker moves: the double, the take and the pass.
        const char* notation;
    };
    // Within a game each pos_after is the pos of the next row: game 1 runs 10, 11, 12, 12, 12, and
    // game 2 starts again at 10 and runs 13, 13. The double and the take both stand at 12, the
    // position of the cube decision; 10 is that of the move hints and the position evaluation.
    // Rows are appended in this order, so keep them in turn order.
    const T turns[] = {
        {1, 0, false, 3, 1, 0, 0, 0, 10, 11, "8/5 6/5"}, {1, 1, true, 6, 6, 0, 0, 0, 11, 12, "24/18(2) 13/7(2)"},
        {1, 2, false, 0, 0, 1, 2, 2, 12, 12, nullptr},   {1, 3, true, 0, 0, 2, 2, 2, 12, 12, nullptr},
        {2, 0, false, 6, 5, 0, 0, 0, 10, 13, "24/13"},   {2, 1, true, 6, 4, 0, 0, 0, 13, 13, nullptr},
    };
    for (const T& t : turns) {
        // The match id follows from the position: 12 gets the one in cubeDecisions, the other
        // positions the one in moveHints and positionEvaluations. If either side changes alone,
        // the turn and its analysis no longer carry the same pair of ids.
        Json row = {{"game_id", t.game},
                    {"turn_no", t.no},
                    {"player", t.player},
                    {"cube_value_before", 1},
                    {"cube_owner_before", 0},
                    {"cube_action_id", t.action},
                    {"gnubg_position_id", position_id(t.pos)},
                    {"gnubg_match_id", t.pos == 12 ? "cAkAAAAAAAAA" : "cAgAAAAAAAAA"},
                    {"gnubg_position_id_after", position_id(t.pos_after)},
                    {"pips_bottom_before", 167},
                    {"pips_top_before", 167},
                    {"notation", t.notation ? Json(t.notation) : Json(nullptr)},
                    {"turn_started_at", t0},
                    {"turn_duration_ms", 4200},
                    {"is_illegal", false}};
        // Without a roll the two keys are left out, unlike notation, which is present as null.
        // Turns 2 and 3 of game 1 go this way.
        if (t.die1) {
            row["die1"] = t.die1;
            row["die2"] = t.die2;
        }
        // True for the double and the take, which both leave the cube at 2 with owner 2. The other
        // rows lack both keys.
        if (t.cube_after) {
            row["cube_value_after"] = t.cube_after;
            row["cube_owner_after"] = t.owner_after;
        }
        // One row alone has a first attempt, so the document holds turns with and without these
        // keys. The attempt, 13/10 6/5, differs from the 8/5 6/5 the turn ends with.
        if (t.game == 1 && t.no == 0) {
            row["first_attempt_decision_id"] = 1;
            row["first_attempt_notation"] = "13/10 6/5";
            row["first_attempt_error_millipoints"] = 57;
        }
        // The initial document has no "turns" key. The first pass adds it as null, and push_back
        // makes an array of that null.
        doc["turns"].push_back(row);
        // The chequer error grows with the turn, 0, 10, 20, 30 in game 1 and 0, 10 in game 2, so
        // values mixed up between turns of a game can be noticed.
        doc["turnEvals"].push_back({{"game_id", t.game},
                                    {"turn_no", t.no},
                                    {"engine_id", 1},
                                    {"chequer_error_millipoints", t.no * 10},
                                    {"cube_error_millipoints", 0},
                                    {"luck_equity", 0.125}});
    }
    // Takes the place of the empty array set at the start. Only the first turn of each game has
    // rows here: two moves for 8/5 6/5, numbered from 0, and one for game 2. The double six of
    // game 1 has its notation but no rows.
    doc["turnMoves"] = Json::array({
        {{"game_id", 1},
         {"turn_no", 0},
         {"move_no", 0},
         {"from_point", 8},
         {"to_point", 5},
         {"is_hit", false},
         {"is_bear_off", false},
         {"notation", "8/5"}},
        {{"game_id", 1},
         {"turn_no", 0},
         {"move_no", 1},
         {"from_point", 6},
         {"to_point", 5},
         {"is_hit", false},
         {"is_bear_off", false},
         {"notation", "6/5"}},
        {{"game_id", 2},
         {"turn_no", 0},
         {"move_no", 0},
         {"from_point", 24},
         {"to_point", 13},
         {"is_hit", true},
         {"is_bear_off", false},
         {"notation", "24/13*"}},
    });
    // The three hints share position, match id, dice and plies, so rank is what tells them apart.
    // Their dice read 1 and 3 where the turn has 3 and 1, so comparing the two means ignoring the
    // order. Equity falls with rank: 0.24, 0.23, 0.22.
    for (int rank = 1; rank <= 3; ++rank)
        doc["moveHints"].push_back({{"gnubg_position_id", position_id(10)},
                                    {"gnubg_match_id", "cAgAAAAAAAAA"},
                                    {"die1", 1},
                                    {"die2", 3},
                                    {"evaluation_engine_id", 1},
                                    {"plies", 2},
                                    {"rank", rank},
                                    {"move_notation", "8/5 6/5"},
                                    {"equity", 0.25 - rank * 0.01},
                                    {"error_vs_best", rank == 1 ? 0.0 : -rank * 0.01},
                                    {"win_prob", 0.55},
                                    {"win_gammon", 0.16},
                                    {"win_backgammon", 0.01},
                                    {"lose_gammon", 0.12},
                                    {"lose_backgammon", 0.005},
                                    {"evaluated_utc", t0}});
    return doc;
}

}  // namespace br::test
