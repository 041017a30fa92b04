#pragma once
// What the engine runner takes from the application layer, which owns the
// settings file and the host's folders. It is handed in when the runner is
// made, so the runner does not depend on that layer.
#include "result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace br::engine {

// The two settings the runner reads.
struct EngineSettings {
    bool use_dev_engine_file = true;
    std::optional<std::string> engines_dir;
};

struct EngineHost {
    // Reads the settings afresh; never fails (a damaged file gives the defaults).
    std::function<EngineSettings()> load_settings = [] { return EngineSettings{}; };
    // Stores the engine-source switch as one read-change-write; the error text on failure.
    std::function<Result<void>(bool use)> save_use_dev_engine_file;
    // The local application-data folder, or the error text when it cannot be had.
    std::function<Result<std::filesystem::path>()> local_data_dir;
};

}  // namespace br::engine
