#pragma once
// One running engine program: its input pipe, its child process and the
// requests that wait for an answer. A reader thread of its own routes each
// response to its waiting request by id and forwards progress notifications.
#include "clock.hpp"
#include "spawn.hpp"
#include "engine_config.hpp"
#include "framing.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

namespace br {
class App;
}

namespace br::engine {

inline constexpr std::chrono::seconds ENGINE_REQUEST_TIMEOUT{1800};
inline const char* const LOG_TARGET = "brindlemar_desktop_lib";

// The one answer of one request, handed from the reader thread to the waiter.
struct ReplySlot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<SortedJson> message;
};

// The waiting requests of one process, shared with its reader thread.
struct PendingRequests {
    std::mutex mutex;
    std::map<std::uint64_t, std::weak_ptr<ReplySlot>> waiting;
    // Set once the process can answer nothing more (its reader has ended,
    // or it stopped reading its input): why.
    std::optional<std::string> ended;
    // Set once the host has asked the engine to stop, so the end of its
    // output is expected.
    std::atomic<bool> stopping{false};
};

// The started program, shared with the reader thread, which reaps it when
// its output ends. A reaped pid is never signalled again.
struct ChildProcess {
    std::mutex mutex;
    Process process;
};

// The way the reader thread reaches the page; cut off when the process
// is stopped, so a reader that outlives its process never touches the app.
struct ProgressTarget {
    std::mutex mutex;
    App* app = nullptr;
};

class EngineProcess {
public:
    // Starts the program, or gives the error. Requests' deadlines are kept
    // on `clock`.
    static Result<std::shared_ptr<EngineProcess>> spawn(const EngineConfig& config, App& app,
                                                        Clock& clock = real_clock());

    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;
    ~EngineProcess();

    // Sends one request and waits for its answer: the result or the error.
    // Safe from many threads at once.
    Result<SortedJson> request(const std::string& method, const SortedJson* params,
                               std::chrono::milliseconds timeout = ENGINE_REQUEST_TIMEOUT);

    // True once the program has exited (it is then reaped) or the process
    // is broken (its reader ended, or it stopped reading), so it can serve
    // no further request.
    bool finished();

    // The first step of a polite stop: writers waiting on the input give
    // up, and the input is closed, so an engine that reads sees its end.
    void close_input();
    // Waits until the program has exited or the deadline (on the clock the
    // process was started with) has passed.
    void wait_exit(Clock::TimePoint deadline);
    // Kills the program unless it has been reaped, and reaps it.
    void kill_and_reap();

    // Requests handed out on this process and not yet finished (kept by the
    // pool, which prefers the process with the fewest).
    std::atomic<int>& leases() { return m_leases; }

    pid_t pid() const { return m_child->process.pid(); }
    const std::string& id() const { return m_id; }

private:
    EngineProcess() = default;
    // Writes one frame to the program's input by the deadline.
    std::optional<WriteError> write_input(const std::string& body, Clock::TimePoint deadline);

    std::string m_id;
    std::shared_ptr<PendingRequests> m_pending;
    std::shared_ptr<ProgressTarget> m_progress;
    std::shared_ptr<ChildProcess> m_child;
    // Held by a writer for one whole frame; waited for no longer than the
    // request's own deadline.
    std::timed_mutex m_stdin_mutex;
    UniqueFd m_stdin;  // non-blocking
    UniqueFd m_wake;   // an eventfd: readable once writers must give up
    Clock* m_clock = &real_clock();
    std::atomic<std::uint64_t> m_next_id{1};
    std::atomic<int> m_leases{0};
};

// Answers every waiting request of a process with the failure response.
void fail_pending(PendingRequests& pending, const std::string& engine_id, const std::string& reason);

// Marks the process as able to answer nothing more (the first reason
// stays), then fails every waiting request with the reason.
void mark_broken(PendingRequests& pending, const std::string& engine_id, const std::string& reason);

// The engine id between double quotes, with backslash escapes.
std::string quoted(const std::string& text);

// "bep-reader-" and the id, cut to the 15 bytes a Linux thread name allows
// (on a character boundary).
std::string reader_thread_name(const std::string& engine_id);

}  // namespace br::engine
