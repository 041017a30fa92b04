// The test engine's play generator must list exactly the legal plays, or the
// page's grading would miss plays a person makes.
#include "rules.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace bep {
namespace {

Board start() { return decode_position_id("4HPwATDgc/ABMA"); }

TEST(TestEngineRules, CountsFromTheStartingPosition) {
    struct Row {
        int d1, d2;
        std::size_t plays;
    };
    for (const Row& r : std::vector<Row>{{3, 1, 16}, {6, 5, 7}, {6, 6, 11}, {5, 5, 4}, {4, 4, 52}, {1, 3, 16}})
        EXPECT_EQ(legal_plays(start(), r.d1, r.d2).size(), r.plays) << r.d1 << "-" << r.d2;
    auto first = legal_plays(start(), 3, 1).front();
    EXPECT_EQ(notation(first.steps), "24/21 24/23");  // longer step first
}

TEST(TestEngineRules, EnteringFromTheBar) {
    // Two on the bar, the opponent holding its 1, 2, 4, 5 and 6 points
    // (our 24, 23, 21, 20, 19), our other checkers on our 6.
    Board b;
    b.me[24] = 2;
    b.me[5] = 13;
    for (int opp_point : {1, 2, 4, 5, 6}) b.opp[opp_point - 1] = 3;
    auto three = legal_plays(b, 3, 3);
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(notation(three[0].steps), "bar/22(2) 6/3(2)");
    auto six_three = legal_plays(b, 6, 3);
    ASSERT_EQ(six_three.size(), 1u);
    EXPECT_EQ(notation(six_three[0].steps), "bar/22");
}

TEST(TestEngineRules, HigherDieWhenOnlyOneCanBePlayedAndBearOffs) {
    // One checker on our 13; our 6 point blocked, so after either die the
    // other cannot be played: only the 6 may be.
    Board b;
    b.me[12] = 1;
    b.opp[23 - 5] = 2;
    b.opp[0] = 13;
    auto plays = legal_plays(b, 6, 1);
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(notation(plays[0].steps), "13/7");

    // The rearmost checker may bear off with a larger die; the second die
    // then has nothing to move.
    Board home;
    home.me[1] = 1;
    home.opp[0] = 15;
    auto off = legal_plays(home, 6, 5);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(notation(off[0].steps), "2/off");
    EXPECT_TRUE(legal_plays(b, 0, 1).empty());
}

TEST(TestEngineRules, CountsAgreeWithGnuBackgammon) {
    // Random positions (mid-game, on the bar, bearing off) and rolls, with
    // the number of plays GNU Backgammon lists (make_legal_play_counts.py).
    std::ifstream in(std::string(BR_ENGINE_FIXTURES) + "/legal_play_counts.json");
    auto cases = nlohmann::json::parse(in);
    ASSERT_GE(cases.size(), 50u);
    for (const auto& c : cases) {
        auto board = decode_position_id(c["positionId"].get<std::string>());
        EXPECT_EQ(legal_plays(board, c["die1"], c["die2"]).size(), c["plays"].get<std::size_t>()) << c.dump();
    }
}

TEST(TestEngineRules, MalformedIdentifiersAreRefused) {
    EXPECT_THROW(decode_position_id("4HPwATDgc/ABM"), std::runtime_error);
    EXPECT_THROW(decode_position_id("4HPwATDgc/AB!A"), std::runtime_error);
}

}  // namespace
}  // namespace bep
