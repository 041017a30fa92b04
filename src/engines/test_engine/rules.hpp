#pragma once
// The backgammon the test engine needs: reading a position identifier,
// listing the legal plays of a roll, and writing a play's notation.
#include <array>
#include <string>
#include <vector>

namespace bep {

// Seen from the player on roll: index i is a player's own point i + 1,
// index 24 that player's bar.
struct Board {
    std::array<int, 25> opp{};
    std::array<int, 25> me{};
};

// Throws std::runtime_error on a malformed identifier.
Board decode_position_id(const std::string& id);

struct Step {
    int from;  // 0..24 (24 the bar)
    int to;    // -1 for off
    bool hit;
};

struct Play {
    std::vector<Step> steps;
    Board after;
};

// Every legal play, one per resulting board: the most dice, then the most
// pips; doubles searched without repeating a combination.
std::vector<Play> legal_plays(const Board& board, int die1, int die2);

// "24/18 13/11", "bar/22*", "6/off", "13/7(2)", in the mover's own points.
std::string notation(const std::vector<Step>& steps);

int pips(const std::array<int, 25>& side);

}  // namespace bep
