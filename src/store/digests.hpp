#pragma once
// The hashes by which a save passes over the games stored as they are.
#include "column_literals.hpp"
#include "result.hpp"

#include <map>
#include <string>

namespace br::store_commands {

// The SHA-256 of each game's records, after the sections' field lists, so a
// change of what the columns mean is a change of every hash.
Result<std::map<std::string, std::string>> game_digests(const GameRecords& games);

}  // namespace br::store_commands
