#include "engine_process.hpp"

#include "app.hpp"
#include "logging.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace br::engine {

namespace {

// Writing to an engine that died must fail the write, not end the host.
void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void engine_reader(std::string id, std::shared_ptr<PendingRequests> pending,
                   std::shared_ptr<ProgressTarget> progress, int fd) {
    FrameReader reader(fd);
    std::string reason;
    while (true) {
        FrameOutcome outcome = reader.read();
        if (auto* err = std::get_if<FrameError>(&outcome)) {
            log_error(LOG_TARGET, "[" + id + "] read failed: " + err->text);
            reason = "reading from the engine failed: " + err->text;
            break;
        }
        if (std::holds_alternative<FrameEnd>(outcome)) {
            log_warn(LOG_TARGET, "[" + id + "] engine closed stdout");
            reason = "the engine stopped without answering";
            break;
        }
        SortedJson message;
        try {
            message = SortedJson::parse(std::get<FrameBody>(outcome).bytes);
        } catch (const std::exception& e) {
            log_error(LOG_TARGET, "[" + id + "] unparseable frame: " + e.what());
            continue;
        }
        Message kind = classify(message);
        if (auto* response = std::get_if<Response>(&kind)) {
            std::shared_ptr<ReplySlot> slot;
            bool known = false;
            {
                std::lock_guard lock(pending->mutex);
                auto it = pending->waiting.find(response->id);
                if (it != pending->waiting.end()) {
                    known = true;
                    slot = it->second.lock();
                    pending->waiting.erase(it);
                }
            }
            if (!known) {
                log_error(LOG_TARGET, "[" + id + "] response for unknown request " + std::to_string(response->id));
            } else if (!slot) {
                log_error(LOG_TARGET, "[" + id + "] response " + std::to_string(response->id) +
                                          " arrived after its request timed out");
            } else {
                {
                    std::lock_guard lock(slot->mutex);
                    slot->message = std::move(message);
                }
                slot->ready.notify_one();
            }
        } else if (auto* note = std::get_if<Progress>(&kind)) {
            Json payload = Json::object();
            payload["engine"] = id;
            payload["params"] = Json(note->params);
            try {
                std::lock_guard lock(progress->mutex);
                if (progress->app) progress->app->emit("bep:progress", payload);
            } catch (const std::exception& e) {
                log_warn(LOG_TARGET, "[" + id + "] cannot emit progress: " + e.what());
            }
        } else {
            log_warn(LOG_TARGET, "[" + id + "] unhandled message: " + message.dump());
        }
    }
    ::close(fd);
    {
        // Marked under the lock that requests register under, so a request
        // either sees the mark or is among those failed just below.
        std::lock_guard lock(pending->mutex);
        pending->ended = reason;
    }
    fail_pending(*pending, id, reason);
}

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

std::string reader_thread_name(const std::string& engine_id) {
    std::string name = "bep-reader-" + engine_id;
    if (name.size() <= 15) return name;
    std::size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

void fail_pending(PendingRequests& pending, const std::string& engine_id, const std::string& reason) {
    std::map<std::uint64_t, std::weak_ptr<ReplySlot>> taken;
    {
        std::lock_guard lock(pending.mutex);
        taken.swap(pending.waiting);
    }
    for (auto& [request_id, weak] : taken) {
        auto slot = weak.lock();
        if (!slot) {
            log_warn(LOG_TARGET, "[" + engine_id + "] request " + std::to_string(request_id) +
                                     " had already stopped waiting");
            continue;
        }
        {
            std::lock_guard lock(slot->mutex);
            slot->message = failure_response(engine_id, request_id, reason);
        }
        slot->ready.notify_one();
    }
}

std::shared_ptr<EngineProcess> EngineProcess::spawn(const EngineConfig& config, App& app) {
    ignore_sigpipe();
    auto fail = [&](int err) {
        return Failure("cannot spawn engine " + quoted(config.id) + " (" + config.command + "): " + std::strerror(err));
    };

    // A relative path with a folder in it names a file from the host's own
    // working folder; the child's change of folder must not move it.
    std::string program = config.command;
    if (program.find('/') != std::string::npos && program.front() != '/') {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(program, ec);
        if (!ec) program = absolute.string();
    }

    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw fail(errno);
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        throw fail(err);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (config.working_dir) posix_spawn_file_actions_addchdir_np(&actions, config.working_dir->c_str());

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : config.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        throw fail(rc);
    }

    std::shared_ptr<EngineProcess> process(new EngineProcess());
    process->m_id = config.id;
    process->m_pid = pid;
    process->m_stdin = in_pipe[1];
    process->m_pending = std::make_shared<PendingRequests>();
    process->m_progress = std::make_shared<ProgressTarget>();
    process->m_progress->app = &app;

    try {
        std::thread reader(engine_reader, config.id, process->m_pending, process->m_progress, out_pipe[0]);
        pthread_setname_np(reader.native_handle(), reader_thread_name(config.id).c_str());
        reader.detach();
    } catch (const std::system_error& e) {
        ::close(out_pipe[0]);
        throw Failure(std::string("cannot start reader thread: ") + e.what());
    }
    return process;
}

EngineProcess::~EngineProcess() {
    {
        std::lock_guard lock(m_progress->mutex);
        m_progress->app = nullptr;
    }
    {
        std::lock_guard lock(m_child_mutex);
        if (!m_reaped && m_pid > 0) {
            if (::kill(m_pid, SIGKILL) != 0)
                log_error(LOG_TARGET, std::string("cannot kill engine child: ") + std::strerror(errno));
            int status = 0;
            pid_t r;
            do {
                r = ::waitpid(m_pid, &status, 0);
            } while (r < 0 && errno == EINTR);
            if (r < 0) log_error(LOG_TARGET, std::string("cannot wait for engine child to exit: ") + std::strerror(errno));
            m_reaped = true;
        }
    }
    std::lock_guard lock(m_stdin_mutex);
    close_fd(m_stdin);
}

bool EngineProcess::finished() {
    {
        std::lock_guard lock(m_child_mutex);
        if (m_reaped) return true;
        int status = 0;
        pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            return true;
        }
        if (r < 0) return true;
    }
    std::lock_guard lock(m_pending->mutex);
    return m_pending->ended.has_value();
}

SortedJson EngineProcess::request(const std::string& method, const SortedJson* params,
                                  std::chrono::milliseconds timeout) {
    const std::uint64_t id = m_next_id.fetch_add(1);
    auto slot = std::make_shared<ReplySlot>();
    std::optional<std::string> ended;
    {
        std::lock_guard lock(m_pending->mutex);
        if (m_pending->ended)
            ended = m_pending->ended;
        else
            m_pending->waiting.emplace(id, slot);
    }
    if (ended) {
        // The reader is gone, so no answer can come: fail now, as the
        // requests that were waiting when it ended did.
        throw Failure(read_response(failure_response(m_id, id, *ended)).error);
    }

    const std::string body = build_request(id, method, params);
    std::optional<std::string> write_error;
    {
        std::lock_guard lock(m_stdin_mutex);
        write_error = m_stdin < 0 ? std::optional<std::string>(std::strerror(EBADF)) : write_frame(m_stdin, body);
    }
    if (write_error) {
        std::lock_guard lock(m_pending->mutex);
        m_pending->waiting.erase(id);
        throw Failure("cannot write to engine: " + *write_error);
    }

    SortedJson message;
    {
        std::unique_lock lock(slot->mutex);
        if (!slot->ready.wait_for(lock, timeout, [&] { return slot->message.has_value(); })) {
            lock.unlock();
            {
                std::lock_guard plock(m_pending->mutex);
                m_pending->waiting.erase(id);
            }
            // The answer may have landed between the deadline and the removal.
            lock.lock();
            if (!slot->message)
                throw Failure("engine request " + std::to_string(id) +
                              " timed out or channel closed: timed out waiting on channel");
        }
        message = std::move(*slot->message);
    }
    ResponseOutcome outcome = read_response(message);
    if (!outcome.ok) throw Failure(outcome.error);
    return std::move(outcome.result);
}

}  // namespace br::engine
