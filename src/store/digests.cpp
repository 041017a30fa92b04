// The hashes by which a save passes over the games stored as they are.
#include "digests.hpp"

#include "text.hpp"

#include <stdexcept>

namespace br::store_commands {

Result<std::map<std::string, std::string>> game_digests(const GameRecords& games) {
    std::string layout;
    for (const auto& section : long_sections()) {
        layout += section.name;
        for (auto f : section.fields) (layout += ' ') += f;
        layout += '\n';
    }
    std::map<std::string, std::string> digests;
    for (const auto& [id, text] : games.text) {
        try {
            Sha256 sha;
            sha.update(layout);
            sha.update(text);
            digests[id] = hex_lower(sha.digest());
        } catch (const std::runtime_error&) {
            return Error{ErrorCode::Failed, "cannot hash a game of the match"};
        }
    }
    return digests;
}

}  // namespace br::store_commands
