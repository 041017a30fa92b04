#pragma once
// Child processes as owned values: `spawn` starts a program and hands back
// its pid and the host's ends of its pipes, each with one owner. A child
// whose owner goes without having reaped it is killed and reaped then, so
// no child outlives the code that started it unless it is released.
#include "unique_fd.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace br {

// An owned child: killed and reaped when the owner goes, unless it has been
// reaped already or released. Moved, never copied.
class Process {
public:
    Process() = default;
    explicit Process(pid_t pid) : m_pid(pid) {}
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    ~Process() { kill_and_reap(); }

    pid_t pid() const { return m_pid; }
    // True while there is a child that has not been reaped.
    bool running() const { return m_pid > 0 && !m_reaped; }

    // Sends `sig`; 0, or the errno of the failure (ESRCH once reaped, so a
    // pid that may belong to another process by now is never signalled).
    int signal(int sig);
    // The exit status once the child has ended and is reaped (now or
    // before), nothing while it runs or when it cannot be waited for (then
    // wait_error() holds the errno).
    std::optional<int> try_wait();
    // Waits for the end of the child and reaps it: its status, or nothing
    // when it cannot be waited for (wait_error() holds the errno). Either
    // way the pid is no longer ours afterwards.
    std::optional<int> wait();
    int wait_error() const { return m_wait_error; }
    // Kills the child unless it has been reaped, and reaps it.
    void kill_and_reap();
    // Gives the child up: nothing kills or reaps it on this owner's behalf.
    pid_t release();

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
    int m_wait_error = 0;
};

// What one of the child's standard streams is.
struct ChildStream {
    enum class Kind { Inherit, Null, Pipe, Fd };
    Kind kind = Kind::Inherit;
    int fd = -1;  // for Fd: the host's descriptor the child gets a copy of

    static ChildStream inherit() { return {}; }
    static ChildStream null() { return {Kind::Null, -1}; }
    // A new pipe; the host's end comes back in the Child.
    static ChildStream pipe() { return {Kind::Pipe, -1}; }
    static ChildStream use(int fd) { return {Kind::Fd, fd}; }
};

// The account a child takes on before it runs the program.
struct SpawnAccount {
    uid_t uid = 0;
    gid_t gid = 0;
};

struct SpawnOptions {
    std::vector<std::string> argv;                // argv[0] names the program
    bool search_path = false;                     // a name without a slash is looked up on PATH
    std::optional<std::vector<std::string>> env;  // NAME=value; the host's own when unset
    std::optional<std::string> working_dir;
    ChildStream in, out, err;
    bool new_session = false;
    bool close_other_fds = false;  // every descriptor above 2 is closed in the child
    bool default_signals = false;  // no signal blocked, SIGPIPE at its default
    // Sent to the child when the thread that started it ends.
    int parent_death_signal = 0;
    // Supplementary groups dropped, then the group and the user set.
    std::optional<SpawnAccount> account;
};

// The step of the start that failed.
enum class SpawnStage { Setup, WorkingDir, Account, Exec };

struct SpawnError {
    SpawnStage stage = SpawnStage::Exec;
    int error = 0;  // errno of the failed step
    // The errno's text.
    std::string text() const;
};

// A started child and the host's ends of the pipes asked for.
struct Child {
    Process process;
    UniqueFd in;   // the child's standard input, written by the host
    UniqueFd out;  // its standard output, read by the host
    UniqueFd err;  // its standard error, read by the host
};

// Starts the program. A failure of any step up to the program's start
// comes back as the SpawnError, and leaves no child behind.
std::variant<Child, SpawnError> spawn(const SpawnOptions& options);

}  // namespace br
