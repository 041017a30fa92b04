/*
 * Converts engine records between JSON and EngineConfig. While a record is read, a callback puts
 * each value straight into its field, and the names gathered in seen are then checked for the
 * required ones. The engines file works the same way one level up: its list appends one
 * EngineConfig per element. parse_engines_file runs that over a whole text and turns a
 * JsonReadError into an error result.
 */
#include "engine_config.hpp"

#include "strict_json.hpp"

namespace br::engine {

Json EngineConfig::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["command"] = command;
    j["args"] = args;
    // An unset folder or count is written as null, so the key is still present.
    j["workingDir"] = working_dir ? Json(*working_dir) : Json();
    j["instances"] = instances ? Json(*instances) : Json();
    return j;
}

EngineConfig EngineConfig::read(JsonReader& r) {
    EngineConfig c;
    auto seen = r.record("struct EngineConfig", {"id", "name", "command", "args", "workingDir", "instances"},
                         [&](const std::string& key) {
                             // The last branch takes whatever key is left, so a name added to the
                             // list above needs its own branch.
                             if (key == "id")
                                 c.id = r.string();
                             else if (key == "name")
                                 c.name = r.string();
                             else if (key == "command")
                                 c.command = r.string();
                             else if (key == "args")
                                 c.args = r.strings();
                             else if (key == "workingDir")
                                 c.working_dir = r.optional_string();
                             else
                                 c.instances = read_instances(r);
                         });
    // Without args the list stays empty, and the other two stay unset.
    for (const char* key : {"id", "name", "command"}) r.require(seen, key);
    return c;
}

std::vector<EngineConfig> read_engines_file(JsonReader& r) {
    std::vector<EngineConfig> out;
    auto seen = r.record("struct EnginesFile", {"engines"},
                         [&](const std::string&) { r.sequence([&] { out.push_back(EngineConfig::read(r)); }); });
    r.require(seen, "engines");
    return out;
}

Result<std::vector<EngineConfig>> parse_engines_file(std::string_view text) {
    try {
        return read_json_text<std::vector<EngineConfig>>(text, read_engines_file);
    } catch (const JsonReadError& e) {
        return failed(e.what());
    }
}

}  // namespace br::engine
