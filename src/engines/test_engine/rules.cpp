/*
 * Lists the plays of a backgammon roll by trying every sequence of steps depth first, and converts
 * positions and plays from and to text. legal_plays starts the search once per order of the dice.
 * Each level copies the board, applies one step and recurses, and the level whose step turns out
 * to be the last hands the sequence to save. One Search is shared by both passes, so a better
 * sequence found late still drives out earlier ones.
 */
#include "rules.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace bep {

namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// All stored plays use exactly most_moves dice and most_pips pips. Pips are the sum of the dice
// used, even where a checker bears off with a larger die than it needs.
struct Search {
    int most_moves = 0;
    int most_pips = 0;
    std::vector<Play> plays;
};

// The opponent counts from the other end, so our index t is its 23 - t, and two checkers there
// block. Bearing off needs every checker at index 5 or lower, and then an exact die or the
// rearmost checker. With the rearmost at 3, a checker at 1 may leave with a 2 (t is -1) but not
// with a 5.
bool can_step(const Board& b, int i, int d) {
    int t = i - d;
    if (t >= 0) return b.opp[23 - t] < 2;
    int highest = 0;
    for (int k = 24; k >= 1; --k)
        if (b.me[k] > 0) {
            highest = k;
            break;
        }
    return highest <= 5 && (i == highest || t == -1);
}

// Changes the board in place and returns whether a checker was hit. The caller must have checked
// the step: a target with two opposing checkers would be emptied as if it held one.
bool apply_step(Board& b, int i, int d) {
    b.me[i]--;
    int t = i - d;
    if (t < 0) return false;
    if (b.opp[23 - t] > 0) {
        b.opp[23 - t] = 0;
        b.opp[24]++;
        b.me[t] = 1;
        return true;
    }
    b.me[t]++;
    return false;
}

void save(Search& s, std::vector<Step> steps, int used_pips, const Board& after) {
    int c = static_cast<int>(steps.size());
    // With a 6-1 where only one die can be played, the play of the 6 has 6 pips, so a play of the
    // 1 is dropped here, or cleared below if it was found first.
    if (c < s.most_moves || used_pips < s.most_pips) return;
    if (c > s.most_moves || used_pips > s.most_pips) s.plays.clear();
    s.most_moves = c;
    s.most_pips = used_pips;
    // Different orders can reach the same board, and the first one found keeps its steps.
    for (const auto& p : s.plays)
        if (p.after.opp == after.opp && p.after.me == after.me) return;
    s.plays.push_back(Play{std::move(steps), after});
}

// True when the sequence has ended at this depth (no further move).
bool search(Search& s, const std::array<int, 4>& dice, int depth, int start, int used, const Board& b,
            std::vector<Step>& steps) {
    // Unused places in dice are 0, so a roll that is not a double ends at depth 2 and a double at
    // depth 4.
    if (depth > 3 || dice[depth] == 0) return true;
    int d = dice[depth];
    bool is_double = dice[0] == dice[1];
    // A checker on the bar must enter before anything else moves, so there is one candidate and no
    // loop. It lands on 24 - d, which is the opponent's index d - 1. If that is blocked, the
    // sequence ends here.
    if (b.me[24] > 0) {
        if (b.opp[d - 1] >= 2) return true;
        Board next = b;
        bool hit = apply_step(next, 24, d);
        steps.push_back({24, 24 - d, hit});
        if (search(s, dice, depth + 1, 23, used + d, next, steps)) save(s, steps, used + d, next);
        steps.pop_back();
        return false;
    }
    bool moved = false;
    for (int i = start; i >= 0; --i) {
        if (b.me[i] == 0 || !can_step(b, i, d)) continue;
        moved = true;
        Board next = b;
        bool hit = apply_step(next, i, d);
        steps.push_back({i, i - d < 0 ? -1 : i - d, hit});
        // After a double's step the next one starts at the same point or lower, so 13/7 8/2 is
        // tried but 8/2 13/7 is not. With two different dice the whole board is open again.
        if (search(s, dice, depth + 1, is_double ? i : 23, used + d, next, steps)) save(s, steps, used + d, next);
        steps.pop_back();
    }
    return !moved;
}

}  // namespace

Board decode_position_id(const std::string& id) {
    if (id.size() != 14) throw std::runtime_error("position id has wrong length " + std::to_string(id.size()));
    std::array<unsigned char, 12> bytes{};
    unsigned acc = 0;
    int bits = 0, n = 0;
    for (char c : id) {
        int v = base64_value(c);
        if (v < 0) throw std::runtime_error("position id holds a character outside base64");
        // Old bits may run off the top of acc, as only the lowest bits + 8 are read. Fourteen
        // characters give 84 bits: ten whole bytes, with four bits left over.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes[n++] = static_cast<unsigned char>((acc >> bits) & 0xFF);
        }
    }
    Board b;
    int row = 0, place = 0;
    // Bits are taken from the low end of each byte. A 1 adds a checker at the current place and a
    // 0 moves on, so 0, 0, 1, 1, 0 puts two checkers at index 2. Twenty-five zeros finish a side,
    // the opponent's first, and after both sides only zeros may follow.
    for (int k = 0; k < 80; ++k) {
        bool bit = (bytes[k / 8] >> (k % 8)) & 1;
        if (bit) {
            if (row > 1) throw std::runtime_error("position id " + id + " decodes past the board");
            (row == 0 ? b.opp : b.me)[place]++;
        } else if (row <= 1) {
            if (++place == 25) {
                place = 0;
                ++row;
            }
        }
    }
    // The bar is left out, since both players may have checkers there at once.
    for (int e = 1; e <= 24; ++e)
        if (b.me[e - 1] > 0 && b.opp[24 - e] > 0)
            throw std::runtime_error("both players on point " + std::to_string(e));
    return b;
}

std::vector<Play> legal_plays(const Board& board, int die1, int die2) {
    if (die1 < 1 || die1 > 6 || die2 < 1 || die2 > 6) return {};
    Search s;
    std::array<int, 4> dice{die1, die2, die1 == die2 ? die1 : 0, die1 == die2 ? die1 : 0};
    std::vector<Step> steps;
    search(s, dice, 0, 23, 0, board, steps);
    // Some plays exist in only one order of the dice, so both are searched. steps is empty again
    // by now, because each push was popped.
    if (die1 != die2) {
        std::swap(dice[0], dice[1]);
        search(s, dice, 0, 23, 0, board, steps);
    }
    if (s.most_moves == 0) return {};
    return s.plays;
}

std::string notation(const std::vector<Step>& steps) {
    std::vector<Step> sorted = steps;
    // Longer steps from one point come first, and equal steps become neighbours that can be
    // counted together. A hit makes the text differ, so "8/4*" and "8/4" stay separate.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Step& a, const Step& b) { return a.from != b.from ? a.from > b.from : a.to < b.to; });
    std::vector<std::pair<std::string, int>> parts;
    for (const auto& s : sorted) {
        std::string text = (s.from == 24 ? std::string("bar") : std::to_string(s.from + 1)) + "/" +
                           (s.to < 0 ? std::string("off") : std::to_string(s.to + 1)) + (s.hit ? "*" : "");
        if (!parts.empty() && parts.back().first == text)
            parts.back().second++;
        else
            parts.push_back({text, 1});
    }
    std::string out;
    for (const auto& [text, count] : parts) {
        if (!out.empty()) out += ' ';
        out += text;
        if (count > 1) out += "(" + std::to_string(count) + ")";
    }
    return out;
}

// A checker on the bar counts 25: two there and 13 on the 6 point give 50 + 78 = 128.
int pips(const std::array<int, 25>& side) {
    int total = 0;
    for (int i = 0; i < 25; ++i) total += side[i] * (i + 1);
    return total;
}

}  // namespace bep
