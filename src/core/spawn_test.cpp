// The owners of children and descriptors, and the start of a program: what
// an owner holds ends with it, and a start that fails says why.
#include "spawn.hpp"

#include "test_common.hpp"

#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

namespace br {
namespace {

// Asks about the number alone: another descriptor opened since under the same number would count
// as open too.
bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Gone and reaped: no longer a child of ours, and no process at all.
bool reaped(pid_t pid) {
    // A running child makes waitpid return 0, and a zombie is reaped by this very call and returns
    // its pid; both answer false. Only a child reaped earlier gives ECHILD.
    errno = 0;
    bool not_ours = ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
    // Signal 0 sends nothing and only checks that the pid exists.
    return not_ours && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The two ways a child is started: posix_spawn, and the fork a
// parent-death signal needs.
struct Way {
    const char* name;
    // Zero keeps spawn on posix_spawn; any other value sends it through the fork.
    int death_signal;
};
const Way kWays[] = {{"posix_spawn", 0}, {"fork", SIGKILL}};

// Sleeps far longer than a test takes, so a child found dead was ended by its owner and did not
// just finish. The two pipes give the host descriptors whose closing can be checked.
SpawnOptions sleeper(const Way& way) {
    SpawnOptions o;
    o.argv = {"sleep", "600"};
    o.search_path = true;
    o.in = ChildStream::pipe();
    o.out = ChildStream::pipe();
    o.parent_death_signal = way.death_signal;
    return o;
}

// Throws because gtest's fatal assertions need a function returning void; gtest reports the
// exception as a failure of the running test.
Child must_spawn(const SpawnOptions& o) {
    auto r = spawn(o);
    if (auto* e = std::get_if<SpawnError>(&r)) throw std::runtime_error("cannot start " + o.argv[0] + ": " + e->text());
    return std::move(std::get<Child>(r));
}

TEST(Spawn, WhatAnOwnerHoldsEndsWithIt) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        // Kept outside the inner scope, so the bare numbers can be looked up after the owners are
        // gone.
        pid_t pid;
        int in, out;
        {
            Child child = must_spawn(sleeper(way));
            pid = child.process.pid();
            in = child.in.get();
            out = child.out.get();
            ASSERT_GT(pid, 0);
            EXPECT_TRUE(fd_open(in) && fd_open(out));
            EXPECT_EQ(::kill(pid, 0), 0) << "the child runs while its owner lives";
        }
        EXPECT_TRUE(reaped(pid)) << "the child is killed and reaped when its owner goes";
        EXPECT_FALSE(fd_open(in)) << "the host's end of the input pipe is closed";
        EXPECT_FALSE(fd_open(out)) << "the host's end of the output pipe is closed";
    }
}

TEST(Spawn, OwnershipMovesAndCanBeGivenUp) {
    struct Case {
        const char* name;
        // `kept` outlives the Child, so a case can move the process there to carry it past the
        // scope.
        void (*act)(Child& child, std::optional<Process>& kept);
        // Whether the child still runs once the Child is gone but `kept` is not.
        bool runs_after_scope;
    };
    const Case cases[] = {
        {"moved into an owner that outlives the scope",
         [](Child& c, std::optional<Process>& kept) { kept.emplace(std::move(c.process)); }, true},
        {"move-assigned over a running child, which is ended",
         [](Child& c, std::optional<Process>&) { c.process = Process(); }, false},
        {"released", [](Child& c, std::optional<Process>&) { c.process.release(); }, true},
        {"reaped by the owner before it goes",
         [](Child& c, std::optional<Process>&) {
             // The status must name SIGTERM: had the owner's own kill ended the child, it would
             // name SIGKILL.
             c.process.signal(SIGTERM);
             auto status = c.process.wait();
             ASSERT_TRUE(status);
             EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
             EXPECT_EQ(c.process.signal(SIGKILL), ESRCH) << "a reaped pid is never signalled";
         },
         false},
    };
    for (const Way& way : kWays) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(way.name) + ": " + c.name);
            std::optional<Process> kept;
            pid_t pid;
            {
                Child child = must_spawn(sleeper(way));
                pid = child.process.pid();
                c.act(child, kept);
            }
            EXPECT_EQ(::kill(pid, 0) == 0, c.runs_after_scope);
            if (c.runs_after_scope) {
                // Ends the child of the moved case. In the released case `kept` is empty and the
                // child still runs, so reaped() answers false and the test has to kill and wait
                // for it itself.
                kept.reset();
                if (!reaped(pid)) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
            }
            EXPECT_TRUE(reaped(pid));
        }
    }
}

TEST(Spawn, AFailedStartIsReportedWithTheErrnoText) {
    test::TempDir dir("br-spawn");
    // Gets mode 0644 below: with no execute bit at all, the exec is refused with EACCES even for
    // root.
    const std::string plain_file = (dir.path / "not-a-program").string();
    test::write_file(plain_file, "just text\n");
    ::chmod(plain_file.c_str(), 0644);
    // Never created; it serves both as the missing program and as the missing working folder.
    const std::string missing = (dir.path / "no-such-program").string();

    struct Case {
        const char* name;
        std::vector<std::string> argv;
        bool search_path;
        std::optional<std::string> working_dir;
        SpawnStage stage;
        int error;
    };
    const std::vector<Case> cases = {
        {"a program that is not there", {missing}, false, std::nullopt, SpawnStage::Exec, ENOENT},
        {"a name not on PATH", {"br-no-such-program-anywhere"}, true, std::nullopt, SpawnStage::Exec, ENOENT},
        {"a file that may not be run", {plain_file}, false, std::nullopt, SpawnStage::Exec, EACCES},
        {"a working folder that is not there", {"/bin/true"}, false, missing, SpawnStage::WorkingDir, ENOENT},
    };
    for (const Way& way : kWays) {
        for (const auto& c : cases) {
            // posix_spawn tells the errno alone, not which step failed.
            if (way.death_signal == 0 && c.stage != SpawnStage::Exec) continue;
            SCOPED_TRACE(std::string(way.name) + ": " + c.name);
            SpawnOptions o;
            o.argv = c.argv;
            o.search_path = c.search_path;
            o.working_dir = c.working_dir;
            o.out = ChildStream::pipe();
            o.parent_death_signal = way.death_signal;
            // Calls spawn directly, as the error is the result wanted here and must_spawn would
            // throw it.
            auto r = spawn(o);
            auto* e = std::get_if<SpawnError>(&r);
            ASSERT_NE(e, nullptr) << "the start succeeded";
            EXPECT_EQ(e->stage, c.stage);
            // On the fork path this number has come back through the report pipe; on the other it
            // is what posix_spawn returned.
            EXPECT_EQ(e->error, c.error);
            EXPECT_EQ(e->text(), std::strerror(c.error));
        }
    }
}

// Reads until the end of the pipe, which comes only when every copy of its write end is closed,
// the host's included. An interrupted read is retried and adds nothing; any other error ends the
// text.
std::string read_all(int fd) {
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
}

TEST(Spawn, TheChildGetsTheStreamsAndSettingsAskedFor) {
    test::TempDir dir("br-spawn");
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        // The folder is passed in because a lambda that captures nothing is needed to convert to a
        // plain function pointer.
        void (*adjust)(SpawnOptions&, const std::filesystem::path& dir);
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {"input and output through pipes",
         {"cat"},
         [](SpawnOptions&, const std::filesystem::path&) {},
         "a line\n",
         "a line\n"},
        {"input from /dev/null",
         {"cat"},
         [](SpawnOptions& o, const std::filesystem::path&) { o.in = ChildStream::null(); },
         "",
         ""},
        {"an environment of its own",
         {"env"},
         [](SpawnOptions& o, const std::filesystem::path&) { o.env = std::vector<std::string>{"ONLY=this"}; },
         "",
         "ONLY=this\n"},
        {"a working folder",
         {"pwd"},
         [](SpawnOptions& o, const std::filesystem::path& d) { o.working_dir = d.string(); },
         "",
         dir.path.string() + "\n"},
        {"standard error onto the output",
         {"cat", "/br-no-such-file"},
         [](SpawnOptions& o, const std::filesystem::path&) { o.err = ChildStream::use(STDOUT_FILENO); },
         "",
         "/usr/bin/cat: /br-no-such-file: No such file or directory\n"},
    };
    for (const Way& way : kWays) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(way.name) + ": " + c.name);
            SpawnOptions o;
            o.argv = c.argv;
            // cat starts its error messages with argv[0], so the expected text of the last case
            // names /usr/bin/cat.
            o.argv[0] = "/usr/bin/" + o.argv[0];
            o.in = ChildStream::pipe();
            o.out = ChildStream::pipe();
            o.parent_death_signal = way.death_signal;
            // Runs after the defaults are set, so a case can replace the input pipe with /dev/null
            // or redirect the error stream.
            c.adjust(o, dir.path);
            Child child;
            if (o.err.kind == ChildStream::Kind::Fd) {
                // The child's stderr is the host's stdout: point that at a pipe for the run.
                PipeEnds p = make_pipe();
                // Remembers the real standard output, which is put back as soon as the child has
                // started.
                int saved = ::dup(STDOUT_FILENO);
                ::dup2(p.write.get(), STDOUT_FILENO);
                // The child's output now comes from descriptor 1 itself, so this case also covers
                // a source already in its place, where only close-on-exec has to be cleared; error
                // is then copied from 1 to 2.
                o.out = ChildStream::use(STDOUT_FILENO);
                child = must_spawn(o);
                ::dup2(saved, STDOUT_FILENO);
                ::close(saved);
                // Together with restoring standard output this drops the host's last write ends;
                // with one left open, read_all would wait forever.
                p.write.reset();
                // No pipe was asked of spawn here, so child.out is empty; taking the read end lets
                // the checks below treat all cases alike.
                child.out = std::move(p.read);
            } else {
                child = must_spawn(o);
            }
            // Empty when the case took /dev/null as input, and then there is nothing to write to.
            if (child.in) {
                // The longest input is the 7 bytes of "a line\n", which fit in the pipe's buffer,
                // so the write cannot block while nobody reads the output yet.
                ASSERT_EQ(::write(child.in.get(), c.input.data(), c.input.size()),
                          static_cast<ssize_t>(c.input.size()));
                // Gives cat the end of its input. Without it, cat would wait for more while
                // read_all waits for cat to finish.
                child.in.reset();
            }
            // Read before the wait: a child blocked on a full output pipe would never end.
            EXPECT_EQ(read_all(child.out.get()), c.output);
            auto status = child.process.wait();
            ASSERT_TRUE(status);
            // Only a normal exit is asked for, not status 0, since cat fails on the missing file.
            EXPECT_TRUE(WIFEXITED(*status));
        }
    }
}

TEST(UniqueFd, ClosesWhatItHoldsOnceAndOnlyThat) {
    struct Case {
        const char* name;
        // Returns the descriptor that must stay open after the scope, or -1.
        int (*act)(UniqueFd& fd);
        bool open_after;
    };
    const Case cases[] = {
        {"held to the end of the scope", [](UniqueFd&) { return -1; }, false},
        {"reset to nothing",
         [](UniqueFd& f) {
             f.reset();
             return -1;
         },
         false},
        {"released", [](UniqueFd& f) { return f.release(); }, true},
        {"moved into an owner that outlives the scope",
         [](UniqueFd& f) {
             // Static, so it still holds the descriptor when the test looks at it after the scope.
             static UniqueFd keeper;
             keeper = std::move(f);
             return keeper.get();
         },
         true},
        {"moved into an owner that goes with the scope",
         [](UniqueFd& f) {
             // `other` closes the descriptor when this lambda returns; the emptied `f` must then
             // close nothing at the end of the scope.
             UniqueFd other(std::move(f));
             // The moved-from owner is what this case looks at.
             // NOLINTNEXTLINE(bugprone-use-after-move)
             EXPECT_FALSE(f.valid());
             return -1;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int raw;
        int kept;
        {
            UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            // The bare number is noted because the owner may have given it up by the time it is
            // checked. No case opens another descriptor in between, so the number cannot have been
            // taken again.
            raw = fd.get();
            ASSERT_TRUE(fd_open(raw));
            kept = c.act(fd);
        }
        EXPECT_EQ(fd_open(raw), c.open_after);
        if (kept >= 0 && kept != raw) ::close(kept);
    }
}

}  // namespace
}  // namespace br
