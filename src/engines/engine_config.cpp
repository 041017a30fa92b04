#include "engine_config.hpp"

#include "strict_json.hpp"

#include <stdexcept>

namespace br::engine {

Json EngineConfig::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["command"] = command;
    j["args"] = args;
    j["workingDir"] = working_dir ? Json(*working_dir) : Json();
    j["instances"] = instances ? Json(*instances) : Json();
    return j;
}

EngineConfig EngineConfig::from_json(const Json& value) {
    StrictObject o(value, "struct EngineConfig");
    EngineConfig c;
    c.id = o.string("id");
    c.name = o.string("name");
    c.command = o.string("command");
    c.args = o.strings_or_empty("args");
    c.working_dir = o.optional_string("workingDir");
    c.instances = o.optional_count("instances");
    return c;
}

std::vector<EngineConfig> parse_engines_file(const std::string& text) {
    Json doc = parse_strict(text);
    StrictObject file(doc, "struct EnginesFile");
    const Json& engines = file.sequence("engines");
    std::vector<EngineConfig> out;
    std::size_t index = 0;
    for (const auto& entry : engines) {
        try {
            out.push_back(EngineConfig::from_json(entry));
        } catch (const std::runtime_error& e) {
            throw std::runtime_error("engines[" + std::to_string(index) + "]: " + e.what());
        }
        ++index;
    }
    return out;
}

}  // namespace br::engine
