/*
 * Starts child processes and implements the owner that ends them. A start first opens the
 * descriptors for the child's three streams, then goes through posix_spawn, or through a fork when
 * a parent-death signal or another account is asked for. Both ways end in a Child that holds the
 * process and the host's pipe ends, while the child's own ends close in the host as the start
 * returns. Process rests on two fields, the pid and whether it has been reaped: together they
 * decide if the pid may still be signalled or waited for.
 */
#include "spawn.hpp"

#include <fcntl.h>
#include <csignal>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace br {

// The source is left with pid -1, so its destructor finds nothing running and the child keeps
// exactly one owner.
Process::Process(Process&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_reaped(std::exchange(other.m_reaped, false)),
      m_status(other.m_status),
      m_wait_error(other.m_wait_error) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended before its pid is overwritten; otherwise it would run on
        // with no owner to reap it.
        kill_and_reap();
        m_pid = std::exchange(other.m_pid, -1);
        m_reaped = std::exchange(other.m_reaped, false);
        m_status = other.m_status;
        m_wait_error = other.m_wait_error;
    }
    return *this;
}

int Process::signal(int sig) {
    // This also covers an empty owner: its pid is -1, and kill(-1, sig) would signal every process
    // the host is permitted to signal.
    if (!running()) return ESRCH;
    return ::kill(m_pid, sig) == 0 ? 0 : errno;
}

std::optional<int> Process::try_wait() {
    if (m_pid <= 0) return std::nullopt;
    if (m_reaped) return m_status;
    int status = 0;
    pid_t r;
    do {
        // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended, so
        // only the pid counts as reaped.
        r = ::waitpid(m_pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == m_pid) {
        m_reaped = true;
        m_status = status;
        return status;
    }
    // Clears the error when the child is merely still running (r is 0), so a caller who got
    // nothing can tell that from a failed wait.
    m_wait_error = r < 0 ? errno : 0;
    return std::nullopt;
}

std::optional<int> Process::wait() {
    if (m_pid <= 0) return std::nullopt;
    if (m_reaped) return m_status;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // Set before the result is looked at: after a failed wait the pid is given up too, and
    // running() keeps later signals from it.
    m_reaped = true;
    if (r != m_pid) {
        m_wait_error = errno;
        return std::nullopt;
    }
    m_status = status;
    return status;
}

void Process::kill_and_reap() {
    if (!running()) return;
    // SIGKILL can be neither caught nor blocked, so the blocking wait that follows does not hang
    // on the child's cooperation.
    signal(SIGKILL);
    wait();
}

pid_t Process::release() {
    // With the pid at -1 the destructor does nothing; reaping the child falls to whoever takes the
    // returned pid.
    m_reaped = false;
    return std::exchange(m_pid, -1);
}

std::string SpawnError::text() const { return std::strerror(error); }

namespace {

// argv and envp as the exec calls take them, made before the child exists.
struct ExecTexts {
    // The pointers lead into the strings of the SpawnOptions, which must stay alive and unchanged
    // until the exec. The exec calls take char* but do not write through it.
    std::vector<char*> argv;
    std::vector<char*> envp;
    char** env = environ;
    explicit ExecTexts(const SpawnOptions& o) {
        for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // A list that is set but empty still gives an array holding the closing null, so the child
        // starts with no variables instead of the host's.
        if (o.env) {
            for (const auto& e : *o.env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            // Points into this object's own envp, so a copy of the object would still point at the
            // first one's array.
            env = envp.data();
        }
    }
};

// The descriptors each standard stream of the child is made from, opened
// in the host (close-on-exec) before the start; -1 leaves it inherited.
struct StreamSources {
    int fd[3] = {-1, -1, -1};
    UniqueFd owned[3];  // the child's ends of pipes, /dev/null
    UniqueFd host[3];   // the host's ends of pipes
    std::optional<SpawnError> error;

    explicit StreamSources(const SpawnOptions& o) {
        const ChildStream* streams[3] = {&o.in, &o.out, &o.err};
        for (int i = 0; i < 3 && !error; ++i) {
            switch (streams[i]->kind) {
                case ChildStream::Kind::Inherit: break;
                // Borrowed, not put in `owned`: the caller's descriptor stays open in the host
                // after the start.
                case ChildStream::Kind::Fd: fd[i] = streams[i]->fd; break;
                case ChildStream::Kind::Null:
                    owned[i].reset(::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
                    if (!owned[i]) error = SpawnError{SpawnStage::Setup, errno};
                    fd[i] = owned[i].get();
                    break;
                case ChildStream::Kind::Pipe: {
                    PipeEnds p = make_pipe();
                    if (p.error) {
                        error = SpawnError{SpawnStage::Setup, p.error};
                        break;
                    }
                    // The child reads its standard input, so the host keeps the write end there;
                    // for output and error it is the other way round.
                    owned[i] = std::move(i == 0 ? p.read : p.write);
                    host[i] = std::move(i == 0 ? p.write : p.read);
                    fd[i] = owned[i].get();
                    break;
                }
            }
        }
    }
};

Child started(pid_t pid, StreamSources& sources) {
    Child child;
    child.process = Process(pid);
    child.in = std::move(sources.host[0]);
    child.out = std::move(sources.host[1]);
    child.err = std::move(sources.host[2]);
    return child;
}

// Through posix_spawn, for every child that needs nothing it cannot do.
std::variant<Child, SpawnError> spawn_plain(const SpawnOptions& o, StreamSources& sources) {
    ExecTexts texts(o);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // A descriptor already in its place loses close-on-exec (glibc clears it).
    for (int i = 0; i < 3; ++i)
        if (sources.fd[i] >= 0) posix_spawn_file_actions_adddup2(&actions, sources.fd[i], i);
    // File actions run in the order they are added. The copies onto 0 to 2 must come first, as the
    // source descriptors usually lie above 2 and would be closed here.
    if (o.close_other_fds) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The exec comes after this, so a relative program path with a slash is resolved from the new
    // folder, as it is on the fork path.
    if (o.working_dir) posix_spawn_file_actions_addchdir_np(&actions, o.working_dir->c_str());
    short flags = 0;
    if (o.new_session) flags |= POSIX_SPAWN_SETSID;
    // An exec keeps the signal mask and ignored signals, so a host that blocks signals or ignores
    // SIGPIPE would pass that on without this.
    if (o.default_signals) {
        sigset_t none, pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &pipe);
        flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    }
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = -1;
    // Both calls return the error number instead of setting errno, so rc goes straight into the
    // SpawnError.
    int rc = o.search_path ? ::posix_spawnp(&pid, texts.argv[0], &actions, &attr, texts.argv.data(), texts.env)
                           : ::posix_spawn(&pid, texts.argv[0], &actions, &attr, texts.argv.data(), texts.env);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn does not say which step failed.
    if (rc != 0) return SpawnError{SpawnStage::Exec, rc};
    return started(pid, sources);
}

// Closes every descriptor from `from` up, but `keep`.
void close_from(int from, int keep) {
    auto close_range = [](unsigned first, unsigned last) {
        if (first > last) return;
        // Where the kernel refuses close_range, descriptors are closed one by one; the cap at 4096
        // keeps an end of ~0U from making the loop run billions of times.
        if (::syscall(SYS_close_range, first, last, 0U) != 0)
            for (unsigned fd = first; fd <= last && fd < 4096; ++fd) ::close(static_cast<int>(fd));
    };
    // With from 3 and keep 7 this closes 3 to 6, and the next call 8 and up. With keep 3 the range
    // is 3 to 2, which the helper skips as empty.
    close_range(static_cast<unsigned>(from), static_cast<unsigned>(keep) - 1);
    close_range(static_cast<unsigned>(keep) + 1, ~0U);
}

// posix_spawn can neither set a parent-death signal nor change the
// account: a child that needs either is forked, and does only system calls
// from the fork to the exec (another thread may have held a lock at the
// fork). A failed step is told back through a close-on-exec pipe.
std::variant<Child, SpawnError> spawn_forked(const SpawnOptions& o, StreamSources& sources) {
    ExecTexts texts(o);
    PipeEnds report = make_pipe();
    if (report.error) return SpawnError{SpawnStage::Setup, report.error};
    const int report_fd = report.write.get();
    const char* folder = o.working_dir ? o.working_dir->c_str() : nullptr;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return SpawnError{SpawnStage::Setup, errno};
    if (pid == 0) {
        // Sends the stage and errno as two ints. _exit skips the exit handlers and stdio buffers
        // copied from the host, which must not run or be flushed twice.
        auto fail = [&](SpawnStage stage) {
            int message[2] = {static_cast<int>(stage), errno};
            [[maybe_unused]] auto n = ::write(report_fd, message, sizeof message);
            ::_exit(127);
        };
        if (o.default_signals) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
        }
        for (int i = 0; i < 3; ++i) {
            if (sources.fd[i] < 0) continue;
            // dup2 onto the same number does nothing and would leave close-on-exec set, so the
            // stream would vanish at the exec; clearing the flag keeps it.
            if (sources.fd[i] == i)
                ::fcntl(i, F_SETFD, 0);
            else if (::dup2(sources.fd[i], i) < 0)
                fail(SpawnStage::Setup);
        }
        // The report pipe is spared because later steps may still have to report a failure; the
        // exec closes it.
        if (o.close_other_fds) close_from(3, report_fd);
        if (o.new_session) ::setsid();
        // The user id goes last, since giving it up can take away the right to change groups.
        // Real, effective and saved ids are all set, so none of the old ones remains to switch
        // back to.
        if (o.account && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                          ::syscall(SYS_setresgid, o.account->gid, o.account->gid, o.account->gid) != 0 ||
                          ::syscall(SYS_setresuid, o.account->uid, o.account->uid, o.account->uid) != 0))
            fail(SpawnStage::Account);
        if (o.parent_death_signal) {
            // Set after the change of account, which would clear it.
            ::prctl(PR_SET_PDEATHSIG, o.parent_death_signal);
            // If the host ended before the prctl, no signal would ever come; the child then has
            // another parent, and leaves.
            if (::getppid() != parent) ::_exit(1);
        }
        // Comes after the change of account, so it is the new account that must be able to enter
        // the folder.
        if (folder && ::chdir(folder) != 0) fail(SpawnStage::WorkingDir);
        if (o.search_path)
            ::execvpe(texts.argv[0], texts.argv.data(), texts.env);
        else
            ::execve(texts.argv[0], texts.argv.data(), texts.env);
        fail(SpawnStage::Exec);
    }
    Process child(pid);
    // The host's copy of the write end must go before the read, or the read would never see the
    // end of the pipe after a successful exec.
    report.write.reset();
    int message[2] = {0, 0};
    ssize_t n;
    do {
        n = ::read(report.read.get(), message, sizeof message);
    } while (n < 0 && errno == EINTR);
    // A successful exec closes the pipe and the read gives 0 bytes. A missing program gives a
    // whole message, {3, ENOENT}, where 3 is SpawnStage::Exec.
    if (n != static_cast<ssize_t>(sizeof message)) return started(child.release(), sources);
    child.wait();
    return SpawnError{static_cast<SpawnStage>(message[0]), message[1]};
}

}  // namespace

std::variant<Child, SpawnError> spawn(const SpawnOptions& options) {
    // Both ways of starting use argv[0] as the program, which would be a null pointer here.
    if (options.argv.empty()) return SpawnError{SpawnStage::Setup, EINVAL};
    StreamSources sources(options);
    if (sources.error) return *sources.error;
    if (options.parent_death_signal || options.account) return spawn_forked(options, sources);
    return spawn_plain(options, sources);
}

}  // namespace br
