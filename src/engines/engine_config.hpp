#pragma once
// One runnable engine, as the developer file and the installed manifests
// describe it and as `list_engines` shows it.
#include "command.hpp"
#include "json_reader.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace br::engine {

struct EngineConfig {
    std::string id;
    std::string name;
    std::string command;
    std::vector<std::string> args;
    std::optional<std::string> working_dir;
    std::optional<std::uint64_t> instances;

    // How many processes the pool keeps: absent and 0 both mean one.
    std::uint64_t process_count() const { return instances && *instances > 0 ? *instances : 1; }

    // Members in the fixed order id, name, command, args, workingDir, instances.
    Json to_json() const;
    // Reads one from the reader; throws JsonReadError with the reader's text.
    static EngineConfig read(JsonReader& reader);
};

// The developer file's content: {"engines": [EngineConfig, ...]}. Reading
// it from a reader throws JsonReadError with the reader's text; parsing a
// whole text gives that text as the error. Both throw JsonTooDeep.
std::vector<EngineConfig> read_engines_file(JsonReader& reader);
Result<std::vector<EngineConfig>> parse_engines_file(std::string_view text);

}  // namespace br::engine
