#pragma once
// The engines folder as far as the engine runner and its four commands need
// it: where the folder is, the index of installed engines, their manifests,
// and which source the runner takes its engine list from.
#include "command.hpp"
#include "engine_host.hpp"
#include "strict_json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace br::engine {

struct InstalledEngineManifest {
    std::string id;
    std::string name;
    std::string version;
    std::string command;
    std::vector<std::string> args;
    std::optional<std::uint64_t> instances;
};

struct InstalledEngine {
    std::string id;
    std::string name;
    std::string version;
    std::string path;
    bool usable = false;
    std::string problem;

    Json to_json() const;
};

// `$XDG_DATA_HOME/Brindlemar`, or `~/.local/share/Brindlemar` without it.
Result<std::filesystem::path> product_data_dir(const EngineHost& host);
Result<std::filesystem::path> default_engines_dir(const EngineHost& host);
Result<std::filesystem::path> resolve_engines_dir(const EngineHost& host);

struct InstalledEngineRef {
    std::string id;
    std::string version;
};

Result<std::vector<InstalledEngineRef>> read_installed_index(const std::filesystem::path& dir);
// Written whole to a temporary file, flushed to disk, then renamed over the
// index, so that a reader never meets half an index.
Result<void> write_installed_index(const std::filesystem::path& dir, const std::vector<InstalledEngineRef>& engines);
// The manifest in the files' writing form.
std::string manifest_text(const InstalledEngineManifest& m);
// `text` to `path` through a temporary file beside it, flushed, then renamed.
Result<void> write_file_atomically(const std::filesystem::path& path, const std::string& text);

Result<InstalledEngineManifest> read_manifest(const std::filesystem::path& path);
Result<std::vector<InstalledEngine>> scan_installed_engines(const EngineHost& host);

// {path, defaultPath, isDefault}
Result<Json> engines_directory_state(const EngineHost& host);

// The developer engine file: ./engines.local.json, else ../engines.local.json.
std::optional<std::filesystem::path> dev_engine_file();

// {devFilePresent, useDevFile, active}
Json engine_source_state(const EngineHost& host);

// A path's canonical form, its missing tail kept as written.
std::filesystem::path normalise_path(const std::filesystem::path& path);
// The components of the normalised path, compared exactly by the two below.
std::vector<std::string> path_components(const std::filesystem::path& path);
bool same_dir(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace br::engine
