#include "supervisor.hpp"

#include "installed.hpp"
#include "logging.hpp"
#include "settings.hpp"

namespace br {

using namespace engine;

std::vector<EngineConfig> Supervisor::load_list(App& app) {
    AppSettings settings = load_settings(app);
    auto dev = dev_engine_file();
    if (dev && settings.use_dev_engine_file) {
        std::string error;
        auto text = read_text(*dev, error);
        if (text) {
            try {
                return parse_engines_file(*text);
            } catch (const std::exception& e) {
                error = dev->string() + " is invalid: " + e.what();
            }
        }
        log_error(LOG_TARGET, "engine catalog: " + error);
    }

    auto dir = resolve_engines_dir(app);
    if (auto* err = std::get_if<std::string>(&dir)) {
        log_error(LOG_TARGET, "engine catalog: " + *err);
        return {};
    }
    auto scan = scan_installed_engines(app);
    if (auto* err = std::get_if<std::string>(&scan)) {
        log_error(LOG_TARGET, "engine catalog: " + *err);
        return {};
    }
    std::vector<EngineConfig> list;
    for (const auto& installed : std::get<std::vector<InstalledEngine>>(scan)) {
        if (!installed.usable) {
            log_error(LOG_TARGET, "engine " + installed.id + " " + installed.version + ": " + installed.problem);
            continue;
        }
        auto version_dir = std::get<std::filesystem::path>(dir) / installed.id / installed.version;
        auto manifest = read_manifest(version_dir / "engine.json");
        if (auto* err = std::get_if<std::string>(&manifest)) {
            log_error(LOG_TARGET, "engine catalog: " + *err);
            return {};
        }
        const auto& m = std::get<InstalledEngineManifest>(manifest);
        list.push_back(EngineConfig{m.id, m.name, (version_dir / m.command).string(), m.args, version_dir.string(),
                                    m.instances});
    }
    return list;
}

std::shared_ptr<Supervisor> Supervisor::load(App& app) {
    auto s = std::make_shared<Supervisor>();
    s->m_engines = load_list(app);
    return s;
}

void Supervisor::reload(App& app) {
    auto fresh = load_list(app);
    {
        std::lock_guard lock(m_engines_mutex);
        m_engines.swap(fresh);
    }
    std::map<std::string, EnginePool> old;
    std::lock_guard lock(m_pools_mutex);
    old.swap(m_pools);
    old.clear();  // idle processes stop here, still under the pools lock
}

std::vector<EngineConfig> Supervisor::engines() const {
    std::lock_guard lock(m_engines_mutex);
    return m_engines;
}

Json Supervisor::list() const {
    auto copy = engines();
    Json out = Json::array();
    for (const auto& e : copy) out.push_back(e.to_json());
    return out;
}

std::shared_ptr<EngineProcess> Supervisor::acquire(const std::string& engine_id, App& app) {
    std::optional<EngineConfig> config;
    {
        std::lock_guard lock(m_engines_mutex);
        for (const auto& e : m_engines)
            if (e.id == engine_id) {
                config = e;
                break;
            }
    }
    if (!config) throw Failure("unknown engine " + engine_id);
    const std::uint64_t count = config->process_count();

    std::lock_guard lock(m_pools_mutex);
    EnginePool& pool = m_pools[engine_id];
    while (pool.processes.size() < count) pool.processes.push_back(EngineProcess::spawn(*config, app));
    // A process that exited or whose output broke can answer nothing more:
    // replace it before it is handed out.
    for (auto& process : pool.processes)
        if (process->finished()) process = EngineProcess::spawn(*config, app);
    auto& chosen = pool.processes[pool.next % pool.processes.size()];
    ++pool.next;
    return chosen;
}

}  // namespace br
