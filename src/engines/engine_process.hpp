#pragma once
// One running engine program: its input pipe, its child process and the
// requests that wait for an answer. A reader thread of its own routes each
// response to its waiting request by id and forwards progress notifications.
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
    // Set once the reader has ended: why nothing more will be answered.
    std::optional<std::string> ended;
};

// The way the reader thread reaches the page; cut off when the process
// is stopped, so a reader that outlives its process never touches the app.
struct ProgressTarget {
    std::mutex mutex;
    App* app = nullptr;
};

class EngineProcess {
public:
    // Starts the program; throws Failure with the error text.
    static std::shared_ptr<EngineProcess> spawn(const EngineConfig& config, App& app);

    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;
    ~EngineProcess();

    // Sends one request and waits for its answer; returns the result or
    // throws Failure with the error text. Safe from many threads at once.
    SortedJson request(const std::string& method, const SortedJson* params,
                       std::chrono::milliseconds timeout = ENGINE_REQUEST_TIMEOUT);

    // True once the program has exited (it is then reaped) or the reader
    // has ended, so the process can serve no further request.
    bool finished();

    pid_t pid() const { return m_pid; }
    const std::string& id() const { return m_id; }

private:
    EngineProcess() = default;

    std::string m_id;
    std::shared_ptr<PendingRequests> m_pending;
    std::shared_ptr<ProgressTarget> m_progress;
    std::mutex m_child_mutex;
    pid_t m_pid = -1;
    bool m_reaped = false;
    std::mutex m_stdin_mutex;
    int m_stdin = -1;
    std::atomic<std::uint64_t> m_next_id{1};
};

// Answers every waiting request of a process with the failure response.
void fail_pending(PendingRequests& pending, const std::string& engine_id, const std::string& reason);

// The engine id between double quotes, with backslash escapes.
std::string quoted(const std::string& text);

// "bep-reader-" and the id, cut to the 15 bytes a Linux thread name allows
// (on a character boundary).
std::string reader_thread_name(const std::string& engine_id);

}  // namespace br::engine
