#include "engine_process.hpp"

#include "app.hpp"
#include "logging.hpp"

#include "bounded_json.hpp"
#include "utf8.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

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

// Both ends of a pipe made with O_CLOEXEC, closed unless taken.
struct Pipe {
    int read = -1;
    int write = -1;
    int open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
        read = fds[0];
        write = fds[1];
        return 0;
    }
    void close_read() { close_fd(read); }
    void close_write() { close_fd(write); }
    int take_read() { return std::exchange(read, -1); }
    int take_write() { return std::exchange(write, -1); }
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

enum class SpawnStage : int { Exec, WorkingDir };

struct Started {
    pid_t pid = -1;
    int error = 0;  // errno of the failed stage, 0 when the program runs
    SpawnStage stage = SpawnStage::Exec;
};

// Forks and execs the program with `stdin_fd` and `stdout_fd` as its
// standard input and output. The child asks for SIGKILL when its parent
// ends, so an engine never outlives a host that was killed; that signal is
// tied to the thread that forked, so every fork happens on one thread that
// lives as long as the host (see Spawner). A failed chdir or exec is told
// back through a close-on-exec pipe.
Started fork_program(const std::vector<std::string>& argv_text, const std::optional<std::string>& working_dir,
                     int stdin_fd, int stdout_fd) {
    std::vector<char*> argv;
    for (const auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* folder = working_dir ? working_dir->c_str() : nullptr;

    Pipe report;
    if (int err = report.open()) return {-1, err, SpawnStage::Exec};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return {-1, errno, SpawnStage::Exec};
    if (pid == 0) {
        // Only system calls from here to exec: another thread may have held
        // a lock at the fork.
        auto fail = [&](SpawnStage stage) {
            int message[2] = {static_cast<int>(stage), errno};
            [[maybe_unused]] auto n = ::write(report.write, message, sizeof message);
            ::_exit(127);
        };
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        for (auto [from, to] : {std::pair{stdin_fd, 0}, std::pair{stdout_fd, 1}}) {
            if (from == to)
                ::fcntl(to, F_SETFD, 0);
            else if (::dup2(from, to) < 0)
                fail(SpawnStage::Exec);
        }
        if (folder && ::chdir(folder) != 0) fail(SpawnStage::WorkingDir);
        ::execvp(argv[0], argv.data());
        fail(SpawnStage::Exec);
    }
    report.close_write();
    int message[2] = {0, 0};
    ssize_t n;
    do {
        n = ::read(report.read, message, sizeof message);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof message)) return {pid, 0, SpawnStage::Exec};
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {-1, message[1], static_cast<SpawnStage>(message[0])};
}

// The one thread every engine is forked from; it is never stopped.
class Spawner {
public:
    static Spawner& get() {
        static Spawner* spawner = new Spawner();  // never destroyed: its thread runs to the end
        return *spawner;
    }

    Started run(std::function<Started()> job) {
        auto task = std::make_shared<std::packaged_task<Started()>>(std::move(job));
        auto result = task->get_future();
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back([task] { (*task)(); });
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

Started start_program(const std::vector<std::string>& argv_text, const std::optional<std::string>& working_dir,
                      int stdin_fd, int stdout_fd) {
    return Spawner::get().run([&] { return fork_program(argv_text, working_dir, stdin_fd, stdout_fd); });
}

// Waits until the program has exited, then reaps it unless the process
// reaped it first. Waiting without reaping keeps the pid ours meanwhile.
void reap_when_exited(ChildProcess& child) {
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    std::lock_guard lock(child.mutex);
    if (child.reaped) return;
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) child.reaped = true;
}

// What makes a parsed frame a break of the protocol, or nothing for a
// frame the reader may act on or pass over. A reply whose id is a string
// can never be matched, and one with an id but neither result nor error
// answers nothing: either way its request would wait in vain.
std::optional<std::string> protocol_fault(const SortedJson& message) {
    if (!message.is_object()) return std::nullopt;
    auto id = message.find("id");
    if (id == message.end()) return std::nullopt;
    if (message.contains("result") || message.contains("error")) {
        if (id->is_string()) return "the engine sent a reply whose id is a string (" + id->dump() + ")";
        return std::nullopt;
    }
    if (std::holds_alternative<Progress>(classify(message))) return std::nullopt;
    return "the engine sent a reply with neither result nor error (id " + id->dump() + ")";
}

void engine_reader(std::string id, std::shared_ptr<PendingRequests> pending, std::shared_ptr<ProgressTarget> progress,
                   std::shared_ptr<ChildProcess> child, int fd) {
    FrameReader reader(fd);
    std::string reason;
    bool ended = false;
    while (true) {
        FrameOutcome outcome = reader.read();
        if (auto* err = std::get_if<FrameError>(&outcome)) {
            log_error(LOG_TARGET, "[" + id + "] read failed: " + err->text);
            reason = "reading from the engine failed: " + err->text;
            break;
        }
        if (std::holds_alternative<FrameEnd>(outcome)) {
            // Expected once the host has asked the engine to stop.
            log(pending->stopping ? Level::Info : Level::Warn, LOG_TARGET, "[" + id + "] engine closed stdout");
            reason = "the engine stopped without answering";
            ended = true;
            break;
        }
        SortedJson message;
        try {
            message = parse_bounded<SortedJson>(std::get<FrameBody>(outcome).bytes);
        } catch (const std::exception& e) {
            // A frame that is not JSON leaves no way to tell which request
            // it answered: nothing the engine says can be trusted after it.
            const std::string why = replace_invalid_utf8(e.what());  // it may quote the bad bytes
            log_error(LOG_TARGET, "[" + id + "] unparseable frame: " + why);
            reason = "the engine sent a frame that is not JSON: " + why;
            break;
        }
        if (auto fault = protocol_fault(message)) {
            log_error(LOG_TARGET, "[" + id + "] " + *fault);
            reason = *fault;
            break;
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
    mark_broken(*pending, id, reason);
    // An engine whose output has ended is on its way out: reap it then, so
    // it does not linger as a zombie until the next request.
    if (ended) reap_when_exited(*child);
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
            log_warn(LOG_TARGET,
                     "[" + engine_id + "] request " + std::to_string(request_id) + " had already stopped waiting");
            continue;
        }
        {
            std::lock_guard lock(slot->mutex);
            slot->message = failure_response(engine_id, request_id, reason);
        }
        slot->ready.notify_one();
    }
}

void mark_broken(PendingRequests& pending, const std::string& engine_id, const std::string& reason) {
    {
        // Marked under the lock that requests register under, so a request
        // either sees the mark or is among those failed just below.
        std::lock_guard lock(pending.mutex);
        if (!pending.ended) pending.ended = reason;
    }
    fail_pending(pending, engine_id, reason);
}

std::shared_ptr<EngineProcess> EngineProcess::spawn(const EngineConfig& config, App& app) {
    ignore_sigpipe();
    auto fail = [&](const std::string& why) {
        return Failure("cannot spawn engine " + quoted(config.id) + " (" + config.command + "): " + why);
    };

    // A relative path with a folder in it names a file from the host's own
    // working folder; the child's change of folder must not move it.
    std::string program = config.command;
    if (program.find('/') != std::string::npos && program.front() != '/') {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(program, ec);
        if (!ec) program = absolute.string();
    }
    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), config.args.begin(), config.args.end());

    Pipe in, out;
    if (auto err = in.open()) throw fail(std::strerror(err));
    if (auto err = out.open()) throw fail(std::strerror(err));
    // Only the host's end is non-blocking: a write waits on the request's
    // deadline instead of blocking for as long as the engine does not read.
    ::fcntl(in.write, F_SETFL, ::fcntl(in.write, F_GETFL) | O_NONBLOCK);

    Started started = start_program(argv_text, config.working_dir, in.read, out.write);
    in.close_read();
    out.close_write();
    if (started.error) {
        if (started.stage == SpawnStage::WorkingDir)
            throw fail("cannot use the working folder " + *config.working_dir + ": " + std::strerror(started.error));
        throw fail(std::strerror(started.error));
    }

    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        int err = errno;
        ::kill(started.pid, SIGKILL);
        ::waitpid(started.pid, nullptr, 0);
        throw fail(std::strerror(err));
    }

    std::shared_ptr<EngineProcess> process(new EngineProcess());
    process->m_id = config.id;
    process->m_child = std::make_shared<ChildProcess>();
    process->m_child->pid = started.pid;
    process->m_stdin = in.take_write();
    process->m_wake = wake;
    process->m_pending = std::make_shared<PendingRequests>();
    process->m_progress = std::make_shared<ProgressTarget>();
    process->m_progress->app = &app;

    try {
        int read_end = out.take_read();
        std::thread reader(engine_reader, config.id, process->m_pending, process->m_progress, process->m_child,
                           read_end);
        pthread_setname_np(reader.native_handle(), reader_thread_name(config.id).c_str());
        reader.detach();
    } catch (const std::system_error& e) {
        throw Failure(std::string("cannot start reader thread: ") + e.what());
    }
    return process;
}

EngineProcess::~EngineProcess() {
    {
        std::lock_guard lock(m_progress->mutex);
        m_progress->app = nullptr;
    }
    kill_and_reap();
    close_fd(m_stdin);
    close_fd(m_wake);
}

void EngineProcess::close_input() {
    m_pending->stopping = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
    // Writers were told to give up, so the lock comes free at once.
    std::lock_guard lock(m_stdin_mutex);
    close_fd(m_stdin);
}

void EngineProcess::wait_exit(std::chrono::steady_clock::time_point deadline) {
    int pidfd = -1;
    {
        std::lock_guard lock(m_child->mutex);
        if (m_child->reaped) return;
        pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_child->pid, 0));
    }
    if (pidfd < 0) return;
    pollfd fd{pidfd, POLLIN, 0};
    while (true) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        int r = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (r != 0 && !(r < 0 && errno == EINTR)) break;
    }
    ::close(pidfd);
}

void EngineProcess::kill_and_reap() {
    m_pending->stopping = true;
    std::lock_guard lock(m_child->mutex);
    if (m_child->reaped || m_child->pid <= 0) return;
    if (::kill(m_child->pid, SIGKILL) != 0)
        log_error(LOG_TARGET, std::string("cannot kill engine child: ") + std::strerror(errno));
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_child->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) log_error(LOG_TARGET, std::string("cannot wait for engine child to exit: ") + std::strerror(errno));
    m_child->reaped = true;
}

bool EngineProcess::finished() {
    {
        std::lock_guard lock(m_child->mutex);
        if (m_child->reaped) return true;
        int status = 0;
        pid_t r = ::waitpid(m_child->pid, &status, WNOHANG);
        if (r == m_child->pid) {
            m_child->reaped = true;
            return true;
        }
        if (r < 0) return true;
    }
    std::lock_guard lock(m_pending->mutex);
    return m_pending->ended.has_value();
}

SortedJson EngineProcess::request(const std::string& method, const SortedJson* params,
                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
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
        // No answer can come: fail now, as the requests that were waiting
        // when the process broke did.
        throw Failure(read_response(failure_response(m_id, id, *ended)).error);
    }

    const std::string body = build_request(id, method, params);
    std::optional<WriteError> write_error;
    {
        std::unique_lock lock(m_stdin_mutex, std::defer_lock);
        if (!lock.try_lock_until(deadline))
            write_error = WriteError{WriteFault::TimedOut, {}};
        else if (m_stdin < 0)
            write_error = WriteError{WriteFault::Woken, {}};
        else
            write_error = write_frame(m_stdin, body, deadline, m_wake);
    }
    if (write_error) {
        {
            std::lock_guard lock(m_pending->mutex);
            m_pending->waiting.erase(id);
        }
        switch (write_error->fault) {
            case WriteFault::Io: throw Failure("cannot write to engine: " + write_error->text);
            case WriteFault::Woken: throw Failure("cannot write to engine: " + m_id + ": the engine is being stopped");
            case WriteFault::TimedOut: {
                // Part of a frame may be in the pipe, and the engine is not
                // taking more: it is replaced at the next request.
                const std::string reason = "the engine is not reading its input";
                log_error(LOG_TARGET, "[" + m_id + "] " + reason);
                mark_broken(*m_pending, m_id, reason);
                throw Failure("cannot write to engine: " + m_id + ": " + reason);
            }
        }
    }

    SortedJson message;
    {
        std::unique_lock lock(slot->mutex);
        if (!slot->ready.wait_until(lock, deadline, [&] { return slot->message.has_value(); })) {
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
