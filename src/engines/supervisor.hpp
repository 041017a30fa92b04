#pragma once
// The engine runner: the list of runnable engines and, for every engine used
// since the list was last built, a pool of running processes. Processes start
// at their engine's first request and stop when the list is rebuilt (or, for
// one still answering, when that request ends); at the end of the host every
// engine is asked to stop, then killed.
#include "app.hpp"
#include "command.hpp"
#include "engine_config.hpp"
#include "engine_host.hpp"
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
    static std::shared_ptr<Supervisor> load(engine::EngineHost host);

    explicit Supervisor(engine::EngineHost host, Clock& clock = real_clock())
        : m_host(std::move(host)), m_clock(&clock) {}
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;
    ~Supervisor() { shutdown(); }

    // Builds the list again and empties the pools.
    void reload();

    // A process of the engine, from its pool, or the error.
    // Of the pool's processes, the next in turn that has the fewest requests
    // in flight, so concurrent requests spread over idle processes.
    Result<std::shared_ptr<engine::EngineProcess>> acquire(const std::string& engine_id, App& app);

    // Stops every engine process, also those a request still holds: their
    // input is closed, they get `grace` to end by themselves, and are then
    // killed and reaped.
    void shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

    std::vector<engine::EngineConfig> engines() const;
    // The list as `list_engines` answers it.
    Json list() const;

    const engine::EngineHost& host() const { return m_host; }

    // How long a request waits for its answer (shortened by tests).
    void set_request_timeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds request_timeout() const { return m_timeout; }

private:
    // One engine's processes, behind a lock of its own: handing out a
    // process of one engine never waits for another engine's pool.
    struct EnginePool {
        std::mutex mutex;
        std::vector<std::shared_ptr<engine::EngineProcess>> processes;
        std::uint64_t next = 0;
    };

    std::vector<engine::EngineConfig> load_list() const;
    Result<std::shared_ptr<engine::EngineProcess>> spawn(const engine::EngineConfig& config, App& app);

    engine::EngineHost m_host;
    Clock* m_clock;  // the engines' deadlines and the shutdown's grace
    mutable std::mutex m_engines_mutex;
    std::vector<engine::EngineConfig> m_engines;
    std::mutex m_pools_mutex;  // the map only, held for a lookup
    std::map<std::string, std::shared_ptr<EnginePool>> m_pools;
    // Every process started and not yet gone, pooled or not, for shutdown.
    std::mutex m_started_mutex;
    std::vector<std::weak_ptr<engine::EngineProcess>> m_started;
    std::chrono::milliseconds m_timeout = engine::ENGINE_REQUEST_TIMEOUT;
};

}  // namespace br
