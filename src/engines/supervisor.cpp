#include "supervisor.hpp"

#include "installed.hpp"
#include "logging.hpp"

namespace br {

using namespace engine;

namespace {

// Says which developer file the list came from and what it runs: the file
// is picked up from the working folder or its parent, so it may not be the
// one its user thinks.
void log_dev_file(const std::filesystem::path& path, const std::vector<EngineConfig>& list) {
    std::string text = "engine catalog: read " + path.string() + " (" + std::to_string(list.size()) +
                       (list.size() == 1 ? " engine)" : " engines)");
    for (const auto& e : list) {
        text += "; " + e.id + " runs " + quoted(e.command);
        for (const auto& a : e.args) text += " " + quoted(a);
        if (e.working_dir) text += " in " + quoted(*e.working_dir);
    }
    log_info(LOG_TARGET, text);
}

}  // namespace

std::vector<EngineConfig> Supervisor::load_list() const {
    EngineSettings settings = m_host.load_settings();
    auto dev = dev_engine_file();
    if (dev && settings.use_dev_engine_file) {
        auto list = read_json_file<std::vector<EngineConfig>>(*dev, read_engines_file);
        if (list) {
            log_dev_file(*dev, list.value());
            return list.value();
        }
        log_error(LOG_TARGET, "engine catalog: " + list.error().message);
    }

    auto dir = resolve_engines_dir(m_host);
    if (!dir) {
        log_error(LOG_TARGET, "engine catalog: " + dir.error().message);
        return {};
    }
    auto scan = scan_installed_engines(m_host);
    if (!scan) {
        log_error(LOG_TARGET, "engine catalog: " + scan.error().message);
        return {};
    }
    std::vector<EngineConfig> list;
    for (const auto& installed : scan.value()) {
        if (!installed.usable) {
            log_error(LOG_TARGET, "engine " + installed.id + " " + installed.version + ": " + installed.problem);
            continue;
        }
        auto version_dir = dir.value() / installed.id / installed.version;
        auto manifest = read_manifest(version_dir / "engine.json");
        if (!manifest) {
            log_error(LOG_TARGET, "engine catalog: " + manifest.error().message);
            return {};
        }
        const auto& m = manifest.value();
        list.push_back(
            EngineConfig{m.id, m.name, (version_dir / m.command).string(), m.args, version_dir.string(), m.instances});
    }
    return list;
}

std::shared_ptr<Supervisor> Supervisor::load(EngineHost host) {
    auto s = std::make_shared<Supervisor>(std::move(host));
    s->m_engines = s->load_list();
    return s;
}

void Supervisor::reload() {
    auto fresh = load_list();
    {
        std::lock_guard lock(m_engines_mutex);
        m_engines.swap(fresh);
    }
    std::map<std::string, std::shared_ptr<EnginePool>> old;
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

Result<std::shared_ptr<EngineProcess>> Supervisor::spawn(const EngineConfig& config, App& app) {
    auto process = EngineProcess::spawn(config, app, *m_clock);
    if (!process) return process;
    std::lock_guard lock(m_started_mutex);
    std::erase_if(m_started, [](const auto& weak) { return weak.expired(); });
    m_started.push_back(process.value());
    return process;
}

namespace {

// A request's hold on a process: counted while it lasts, so the pool can
// tell busy processes from idle ones.
struct Lease {
    std::shared_ptr<EngineProcess> process;
    explicit Lease(std::shared_ptr<EngineProcess> p) : process(std::move(p)) { ++process->leases(); }
    ~Lease() { --process->leases(); }
};

}  // namespace

Result<std::shared_ptr<EngineProcess>> Supervisor::acquire(const std::string& engine_id, App& app) {
    std::optional<EngineConfig> config;
    {
        std::lock_guard lock(m_engines_mutex);
        for (const auto& e : m_engines)
            if (e.id == engine_id) {
                config = e;
                break;
            }
    }
    if (!config) return failed("unknown engine " + engine_id);
    const std::uint64_t count = config->process_count();

    std::shared_ptr<EnginePool> pool;
    {
        std::lock_guard lock(m_pools_mutex);
        auto& slot = m_pools[engine_id];
        if (!slot) slot = std::make_shared<EnginePool>();
        pool = slot;
    }
    // Callers of one engine meet only here, for a choice made from counters:
    // no system call under this lock but the one look at the chosen process
    // (and the starts of processes the pool still lacks).
    std::lock_guard lock(pool->mutex);
    while (pool->processes.size() < count) {
        auto started = spawn(*config, app);
        if (!started) return started;
        pool->processes.push_back(std::move(started).value());
    }
    // In turn, passing over processes busier than another: with requests
    // one after the other this is plain rotation.
    const std::size_t n = pool->processes.size();
    std::size_t chosen = pool->next % n;
    for (std::size_t k = 1; k < n; ++k) {
        std::size_t i = (pool->next + k) % n;
        if (pool->processes[i]->leases() < pool->processes[chosen]->leases()) chosen = i;
    }
    pool->next = chosen + 1;
    // A process that exited or whose output broke can answer nothing more:
    // it is replaced before it is handed out. A dead one has no request in
    // flight, so the choice comes to it within one round.
    auto& process = pool->processes[chosen];
    if (process->finished()) {
        auto started = spawn(*config, app);
        if (!started) return started;
        process = std::move(started).value();
    }
    auto lease = std::make_shared<Lease>(process);
    return std::shared_ptr<EngineProcess>(lease, lease->process.get());
}

void Supervisor::shutdown(std::chrono::milliseconds grace) {
    {
        std::lock_guard lock(m_pools_mutex);
        m_pools.clear();
    }
    std::vector<std::shared_ptr<EngineProcess>> live;
    {
        std::lock_guard lock(m_started_mutex);
        for (auto& weak : m_started)
            if (auto p = weak.lock()) live.push_back(std::move(p));
        m_started.clear();
    }
    for (auto& p : live) p->close_input();
    const auto deadline = m_clock->now() + grace;
    for (auto& p : live) p->wait_exit(deadline);
    for (auto& p : live) p->kill_and_reap();
}

}  // namespace br
