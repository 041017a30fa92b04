// The start of an engine program: every engine is started from one thread
// that lives as long as the host, and asks for SIGKILL when that thread
// ends, so an engine never outlives a host that was killed.
#include "engine_process_parts.hpp"

#include "app.hpp"

#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <pthread.h>
#include <thread>
#include <vector>

namespace br::engine {

namespace {

using Started = std::variant<Child, SpawnError>;

// The one thread every engine is started from; it is never stopped. The
// parent-death signal is tied to the thread that started the child, and a
// request's thread may end long before its engine.
class Spawner {
public:
    static Spawner& get() {
        static auto* spawner = new Spawner();  // never destroyed: its thread runs to the end
        return *spawner;
    }

    Started run(std::function<Started()> job) {
        auto task = std::make_shared<std::packaged_task<Started()>>(std::move(job));
        auto result = task->get_future();
        {
            std::lock_guard lock(m_mutex);
            m_jobs.emplace_back([task] { (*task)(); });
        }
        m_ready.notify_one();
        return result.get();
    }

private:
    Spawner() {
        std::thread worker([this] {
            while (true) {
                std::function<void()> job;
                {
                    std::unique_lock lock(m_mutex);
                    m_ready.wait(lock, [&] { return !m_jobs.empty(); });
                    job = std::move(m_jobs.front());
                    m_jobs.pop_front();
                }
                job();
            }
        });
        pthread_setname_np(worker.native_handle(), "bep-spawner");
        worker.detach();
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
};

}  // namespace

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

Result<std::shared_ptr<EngineProcess>> EngineProcess::spawn(const EngineConfig& config, App& app, Clock& clock) {
    ignore_sigpipe();
    auto fail = [&](const std::string& why) {
        return failed("cannot spawn engine " + quoted(config.id) + " (" + config.command + "): " + why);
    };

    // A relative path with a folder in it names a file from the host's own
    // working folder; the child's change of folder must not move it.
    std::string program = config.command;
    if (program.find('/') != std::string::npos && program.front() != '/') {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(program, ec);
        if (!ec) program = absolute.string();
    }
    SpawnOptions options;
    options.argv.push_back(program);
    options.argv.insert(options.argv.end(), config.args.begin(), config.args.end());
    options.search_path = true;
    options.working_dir = config.working_dir;
    options.in = ChildStream::pipe();
    options.out = ChildStream::pipe();  // standard error stays the host's
    options.default_signals = true;
    options.parent_death_signal = SIGKILL;

    Started started = Spawner::get().run([&] { return br::spawn(options); });
    if (auto* error = std::get_if<SpawnError>(&started)) {
        if (error->stage == SpawnStage::WorkingDir)
            return fail("cannot use the working folder " + *config.working_dir + ": " + error->text());
        return fail(error->text());
    }
    auto& child = std::get<Child>(started);

    std::shared_ptr<EngineProcess> process(new EngineProcess());
    // Killed and reaped by the child's owner when this start goes no further.
    if (int err = prepare_input(child.in, process->m_wake)) return fail(std::strerror(err));
    process->m_id = config.id;
    process->m_clock = &clock;
    process->m_child = std::make_shared<ChildProcess>();
    process->m_child->process = std::move(child.process);
    process->m_stdin = std::move(child.in);
    process->m_pending = std::make_shared<PendingRequests>();
    process->m_progress = std::make_shared<ProgressTarget>();
    process->m_progress->app = &app;

    try {
        std::thread reader(engine_reader, config.id, process->m_pending, process->m_progress, process->m_child,
                           std::move(child.out));
        pthread_setname_np(reader.native_handle(), reader_thread_name(config.id).c_str());
        reader.detach();
    } catch (const std::system_error& e) {
        return failed(std::string("cannot start reader thread: ") + e.what());
    }
    return process;
}

}  // namespace br::engine
