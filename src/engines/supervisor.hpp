#pragma once
// The engine runner: the list of runnable engines and, for every engine used
// since the list was last built, a pool of running processes handed out in
// turn. Processes start at their engine's first request and stop when the
// list is rebuilt (or, for one still answering, when that request ends).
#include "app.hpp"
#include "command.hpp"
#include "engine_config.hpp"
#include "engine_process.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace br {

class Supervisor {
public:
    // Builds the engine list the settings choose; never fails (problems are
    // logged and leave fewer engines). No process is started.
    static std::shared_ptr<Supervisor> load(App& app);

    // Builds the list again and empties the pools.
    void reload(App& app);

    // A process of the engine, from its pool; throws Failure with the text.
    std::shared_ptr<engine::EngineProcess> acquire(const std::string& engine_id, App& app);

    std::vector<engine::EngineConfig> engines() const;
    // The list as `list_engines` answers it.
    Json list() const;

    // How long a request waits for its answer (shortened by tests).
    void set_request_timeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds request_timeout() const { return m_timeout; }

private:
    struct EnginePool {
        std::vector<std::shared_ptr<engine::EngineProcess>> processes;
        std::uint64_t next = 0;
    };

    static std::vector<engine::EngineConfig> load_list(App& app);

    mutable std::mutex m_engines_mutex;
    std::vector<engine::EngineConfig> m_engines;
    std::mutex m_pools_mutex;
    std::map<std::string, EnginePool> m_pools;
    std::chrono::milliseconds m_timeout = engine::ENGINE_REQUEST_TIMEOUT;
};

}  // namespace br
