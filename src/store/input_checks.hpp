#pragma once
// What the store's commands refuse before anything reaches the server.
#include "command.hpp"
#include "status.hpp"

#include <string>

namespace br::store_commands {

// Texts reach the server as C strings, which would end at a NUL: refuse one
// rather than store the part before it.
Result<std::string> text_arg(const Args& a, const std::string& key, std::string value);
Result<std::string> text_arg(const Args& a, const std::string& key);

// The server reads "infinity" as a time, which no save happened at.
bool is_infinite_time(const Json& v);

// What no match can hold is refused before anything is written, naming the
// field: a negative length, score or result, and a time at infinity.
Status check_match_document(const Args& a, const Json& doc);

}  // namespace br::store_commands
