/*
 * Exercises EngineProcess against real child programs: a test starts an engine with flags that set
 * its behaviour, sends requests, and compares the reply or the exact error text. Calls made from
 * std::async threads put several requests in flight on one process, while the reader thread
 * matches replies by id or fails the waiters when the output ends or breaks. The error text shows
 * which path a failure took: a timeout, a failed write, or the reason stored when the process was
 * marked broken. Tests that end a child look at its pid afterwards, to see that it was reaped as
 * well as stopped.
 */
#include "engine_process.hpp"

#include "engines_test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace br::engine {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Turns a success into the plain text "no error", so a test can compare either outcome with one
// EXPECT_EQ. The request is sent without params.
std::string request_error(EngineProcess& p, const std::string& method, std::chrono::milliseconds timeout = 5s) {
    auto r = p.request(method, nullptr, timeout);
    return r ? "no error" : r.error().message;
}

TEST(EngineProcess, ConcurrentRequestsAnsweredInReverseEachGetTheirOwn) {
    // Declared before the process, so it is destroyed after it: the reader thread reaches the app
    // through a raw pointer until the process is stopped.
    App app;
    auto p = EngineProcess::spawn(test_engine("t", {"--echo", "--reverse", "2"}), app).value();
    // std::launch::async matters here: a deferred call would not start until its get(), so the two
    // requests would never be waiting at the same time.
    auto a = std::async(std::launch::async, [&] { return p->request("first", nullptr).value(); });
    auto b = std::async(std::launch::async, [&] { return p->request("second", nullptr).value(); });
    SortedJson ra = a.get(), rb = b.get();
    EXPECT_EQ(ra["method"], "first");
    EXPECT_EQ(rb["method"], "second");
    // Ids are handed out in whatever order the two threads reach request(), so the test checks the
    // pair {1, 2} and not which call got which.
    std::set<std::uint64_t> ids{ra["id"].get<std::uint64_t>(), rb["id"].get<std::uint64_t>()};
    EXPECT_EQ(ids, (std::set<std::uint64_t>{1, 2}));
}

TEST(EngineProcess, ManyCallersAtOnceAllGetTheirOwnReplies) {
    App app;
    auto p = EngineProcess::spawn(test_engine("t", {"--echo", "--reverse", "4"}), app).value();
    std::vector<std::future<SortedJson>> calls;
    calls.reserve(16);
    for (int i = 0; i < 16; ++i)
        calls.push_back(std::async(std::launch::async, [&, i] {
            // The caller's own number travels in the params and comes back in the echo, so a reply
            // routed to the wrong waiter shows up as a different n.
            SortedJson params = {{"n", i}};
            return p->request("m", &params).value();
        }));
    std::set<std::uint64_t> ids;
    for (int i = 0; i < 16; ++i) {
        SortedJson r = calls[i].get();
        EXPECT_EQ(r["params"]["n"], i);
        ids.insert(r["id"].get<std::uint64_t>());
    }
    // Sixteen distinct ids with a smallest of 1 and a largest of 16 can only be 1 to 16, with no
    // gap and no id used twice.
    EXPECT_EQ(ids.size(), 16u);
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), 16u);
}

// A deadline far shorter than the engine's own request deadline and far
// longer than a busy machine needs: a request that met it waited for an
// answer that could not come, and fails with the timeout's text instead.
constexpr auto kPrompt = 60s;

TEST(EngineProcess, EngineThatExitsFailsWaitingAndLaterRequestsAtOnce) {
    TempDir seen;
    App app;
    auto p = EngineProcess::spawn(test_engine("t", {"--hang", "--record", seen.path.string()}), app).value();
    const std::string expected = R"(engine error: {"message":"t: the engine stopped without answering"})";
    auto a = std::async(std::launch::async, [&] { return request_error(*p, "describe", kPrompt); });
    auto b = std::async(std::launch::async, [&] { return request_error(*p, "describe", kPrompt); });
    // The kill must wait until the engine has read both requests. Killed earlier, a request could
    // fail while being written and give another error text than the one expected here.
    EXPECT_TRUE(wait_until([&] { return requests_read(seen.path) == 2; })) << "both requests reach the engine";
    ::kill(p->pid(), SIGKILL);
    // The kill closes the engine's output, which the reader takes as a plain end of stream, so
    // both waiters get the "stopped without answering" reason and not a read failure.
    EXPECT_EQ(a.get(), expected);
    EXPECT_EQ(b.get(), expected);
    // Once the output has ended, a new request fails at once instead of
    // waiting for an answer that cannot come.
    EXPECT_EQ(request_error(*p, "describe", kPrompt), expected);
    EXPECT_TRUE(p->finished());
}

TEST(EngineProcess, BrokenHeaderFailsWaitersAndMarksTheProcessFinished) {
    App app;
    auto p = EngineProcess::spawn(test_engine("t", {"--garbage-header"}), app).value();
    const std::string expected =
        R"(engine error: {"message":"t: reading from the engine failed: malformed frame header"})";
    EXPECT_EQ(request_error(*p, "describe", kPrompt), expected);
    // The second request gets the same text because the first reason is kept once the process is
    // marked broken.
    EXPECT_EQ(request_error(*p, "describe", kPrompt), expected);
    // The program still runs, but it can serve nothing more.
    EXPECT_FALSE(pid_gone(p->pid()));
    // Here finished() is true because the reader has ended, not because the program has exited.
    // The reader reaps only after a plain end of output, so after a bad header the child is left
    // for the process to kill.
    EXPECT_TRUE(p->finished());
    // The pid is copied first, since it cannot be asked for once the pointer is reset. Dropping
    // this last reference runs the destructor, and the check right after it does not poll, so the
    // child must be gone by the time the destructor returns.
    pid_t pid = p->pid();
    p.reset();
    EXPECT_TRUE(pid_gone(pid));
}

TEST(EngineProcess, ErrorRepliesAndOddMessagesReachTheCaller) {
    struct Row {
        std::vector<std::string> flags;
        std::string expected;  // result dump or error text
    };
    // The first two rows expect the error or result itself; the others pair --echo with an oddity
    // the reader must get past. For an unknown id, for example, it logs the reply and goes on
    // reading, so the real answer still arrives.
    for (const Row& row : std::vector<Row>{
             {{"--error", "describe"}, R"(engine error: {"code":-32000,"message":"test engine refuses describe"})"},
             {{"--null-result"}, "null"},
             {{"--echo", "--unknown-id"}, "echo"},
             {{"--echo", "--float-id"}, "echo"},
             {{"--echo", "--lowercase-header"}, "echo"},
             {{"--echo", "--extra-header"}, "echo"},
             {{"--echo", "--crlf-after-body"}, "echo"},
             {{"--echo", "--progress", "3"}, "echo"},
         }) {
        App app;
        auto p = EngineProcess::spawn(test_engine("t", row.flags), app).value();
        // The second round shows that the oddity, or the error reply, left the process able to
        // serve another request.
        for (int round = 0; round < 2; ++round) {
            std::string got;
            if (auto r = p->request("describe", nullptr, 5s))
                got = r.value().is_object() && r.value().contains("raw") ? "echo" : r.value().dump();
            else
                got = r.error().message;
            EXPECT_EQ(got, row.expected) << row.flags[0] << " " << row.flags.back() << " round " << round;
        }
    }
}

TEST(EngineProcess, EachArmedFaultFailsOneRequestOfItsMethod) {
    TempDir faults;
    App app;
    auto p = EngineProcess::spawn(test_engine("t", {"--fail-next", faults.path.string()}), app).value();
    // A fault is armed by creating a file named after the method and a number. With just
    // evaluateCube.1 present, describe succeeds and that file stays.
    std::ofstream(faults.path / "evaluateCube.1") << "";
    EXPECT_EQ(request_error(*p, "describe"), "no error");
    EXPECT_TRUE(std::filesystem::exists(faults.path / "evaluateCube.1"));
    std::ofstream(faults.path / "describe.1") << "";
    std::ofstream(faults.path / "describe.2") << "";
    const std::string interrupted =
        R"(engine error: {"code":-32000,"message":"the evaluation was interrupted; ask again"})";
    // Two armed describe faults give two failures, then the third call succeeds: each fault is
    // spent on one request, and an error reply does not break the process.
    EXPECT_EQ(request_error(*p, "describe"), interrupted);
    EXPECT_EQ(request_error(*p, "describe"), interrupted);
    EXPECT_EQ(request_error(*p, "describe"), "no error");
    EXPECT_TRUE(std::filesystem::exists(faults.path / "evaluateCube.1"));
}

TEST(EngineProcess, ProgressIsForwardedWithNullForMissingParams) {
    App app;
    auto sink = std::make_shared<RecordingSink>();
    app.set_events(sink);
    auto p = EngineProcess::spawn(test_engine("t", {"--echo", "--progress", "2"}), app).value();
    p->request("m", nullptr, 5s).value();
    // The reader handles frames in order and emits progress on its own thread before it goes on to
    // the next frame, so notifications sent ahead of the reply are already recorded when request()
    // returns. No polling is needed.
    std::lock_guard lock(sink->mutex);
    // ASSERT and not EXPECT, because the lines below index the two events.
    ASSERT_EQ(sink->events.size(), 2u);
    EXPECT_EQ(sink->events[0].first, "bep:progress");
    EXPECT_EQ(sink->events[0].second.dump(), R"({"engine":"t","params":{"done":0,"total":2}})");
    EXPECT_EQ(sink->events[1].second.dump(), R"({"engine":"t","params":null})");
}

TEST(EngineProcess, HugeRepliesUpToTheFrameLimit) {
    App app;
    auto p = EngineProcess::spawn(test_engine("t", {"--big", "10000000"}), app).value();
    // get_ref looks at the string in place, which avoids copying ten million bytes just to read
    // their count.
    EXPECT_EQ(p->request("m", nullptr, 300s).value()["blob"].get_ref<const std::string&>().size(), 10000000u);
    // A blob as long as the whole frame limit goes over it once the JSON around it is added, so
    // the reader refuses the frame and the process is broken.
    auto q = EngineProcess::spawn(test_engine("t", {"--big", std::to_string(MAX_FRAME_LEN)}), app).value();
    EXPECT_EQ(request_error(*q, "m", 300s),
              R"(engine error: {"message":"t: reading from the engine failed: frame too large"})");
}

TEST(EngineProcess, RequestThatGetsNoAnswerTimesOut) {
    App app;
    auto p = EngineProcess::spawn(test_engine("t", {"--hang"}), app).value();
    EXPECT_EQ(request_error(*p, "describe", 100ms),
              "engine request 1 timed out or channel closed: timed out waiting on channel");
    // The id in the text has moved on to 2: a timed-out request uses up its id. A timeout also
    // leaves the process unbroken, or this call would fail with a stored reason instead.
    EXPECT_EQ(request_error(*p, "describe", 50ms),
              "engine request 2 timed out or channel closed: timed out waiting on channel");
}

// The full deadline, kept on a clock that moves only as the request waits.
TEST(EngineProcess, TheRequestDeadlineIsKeptOnTheProcessClock) {
    App app;
    // The process keeps a pointer to this clock, so it must be declared before the process and
    // outlive it.
    FakeClock clock;
    auto p = EngineProcess::spawn(test_engine("t", {"--hang"}), app, clock).value();
    const auto started = clock.now();
    EXPECT_EQ(request_error(*p, "describe", ENGINE_REQUEST_TIMEOUT),
              "engine request 1 timed out or channel closed: timed out waiting on channel");
    // Exact equality is possible because the fake clock does not run by itself: the wait moves it
    // by the full 1800 seconds and no further.
    EXPECT_EQ(clock.now() - started, ENGINE_REQUEST_TIMEOUT);
}

TEST(EngineProcess, MissingProgramCannotBeSpawned) {
    App app;
    // The id t"x holds a double quote, which must appear as t\"x inside the quotes of the error
    // text.
    EngineConfig c{"t\"x", "T", "/nonexistent/engine", {}, std::nullopt, std::nullopt};
    auto p = EngineProcess::spawn(c, app);
    ASSERT_FALSE(p) << "spawned";
    EXPECT_EQ(p.error().message, R"(cannot spawn engine "t\"x" (/nonexistent/engine): No such file or directory)");
}

TEST(EngineProcess, RelativeCommandIsResolvedBeforeTheFolderChanges) {
    Sandbox box;
    // The link exists in box.work but not in the folder the engine runs in, so ./engine-link would
    // not be found if it were looked up after the change of folder.
    std::filesystem::create_symlink(kTestEngine, box.work / "engine-link");
    std::filesystem::create_directories(box.work / "elsewhere");
    App app;
    EngineConfig c{"t", "T", "./engine-link", {"--echo"}, (box.work / "elsewhere").string(), std::nullopt};
    auto p = EngineProcess::spawn(c, app).value();
    EXPECT_EQ(p->request("m", nullptr, 5s).value()["method"], "m");
}

TEST(EngineProcess, ChildIsReapedWhenReleasedEvenIfItIgnoresInput) {
    App app;
    auto p = EngineProcess::spawn(test_engine("t", {"--no-read"}), app).value();
    pid_t pid = p->pid();
    // Shows that the child was running before the release, so the check after it cannot pass on a
    // program that never started.
    EXPECT_FALSE(pid_gone(pid));
    p.reset();
    EXPECT_TRUE(pid_gone(pid));
}

TEST(EngineProcess, PipesDoNotLeakIntoOtherEngines) {
    App app;
    auto a = EngineProcess::spawn(test_engine("a", {"--echo"}), app).value();
    auto b = EngineProcess::spawn(test_engine("b", {"--echo"}), app).value();
    b->request("m", nullptr, 5s).value();  // loaded and running, past its start-up files
    // b holds nothing of a's pipes (a's standard input and output).
    auto link = [](pid_t pid, int fd) {
        // Linux names a pipe by its inode in these links, and both ends share that name, so
        // comparing targets finds a leak of either end.
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).string();
    };
    const std::set<std::string> a_pipes{link(a->pid(), 0), link(a->pid(), 1)};
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(b->pid()) + "/fd")) {
        // A descriptor may close between the listing and this read. The error code keeps that from
        // throwing, and the empty target then matches neither pipe.
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec).string();
        EXPECT_EQ(a_pipes.count(target), 0u) << entry.path() << " " << target;
        ++seen;
    }
    // Guards against an empty listing, with which the loop above would pass without checking a
    // thing.
    EXPECT_GE(seen, 3u);
    EXPECT_EQ(a->request("m", nullptr, 5s).value()["method"], "m");
}

TEST(EngineProcess, WriteToAnExitedEngineFailsAndTheHostLives) {
    App app;
    auto p = EngineProcess::spawn(test_engine("t", {"--echo", "--exit-after", "1"}), app).value();
    p->request("m", nullptr, 5s).value();
    ASSERT_TRUE(wait_until([&] { return p->finished(); }));
    std::string err = request_error(*p, "m");
    // Both texts are right, as finished() turns true either when the exit is seen or when the
    // reader has marked the process. The request then fails at the write or on the stored reason,
    // depending on which came first.
    EXPECT_TRUE(err.rfind("cannot write to engine: ", 0) == 0 ||
                err == R"(engine error: {"message":"t: the engine stopped without answering"})")
        << err;
}

TEST(EngineProcess, JunkRepliesBreakTheProtocolAndFailAtOnce) {
    const std::string not_json = "the engine sent a frame that is not JSON: ";
    struct Row {
        std::vector<std::string> flags;
        std::string reason;  // the start of the failure's reason
    };
    // Reasons are compared by their start, since the parser's own wording follows. In the
    // string-id row the id is dumped with its quotes, which are escaped again inside the JSON
    // error, hence \"1\".
    for (const Row& row : std::vector<Row>{
             {{"--junk", "not-json"}, not_json + "[json.exception.parse_error"},
             {{"--junk", "bad-utf8"}, not_json + "[json.exception.parse_error"},
             {{"--junk", "nan"}, not_json + "[json.exception.parse_error"},
             {{"--junk", "deep-result"}, not_json + "nests deeper than 128 levels"},
             {{"--junk", "deep-error"}, not_json + "nests deeper than 128 levels"},
             {{"--junk", "deep-other"}, not_json + "nests deeper than 128 levels"},
             {{"--junk", "string-id"}, R"(the engine sent a reply whose id is a string (\"1\"))"},
             {{"--neither"}, "the engine sent a reply with neither result nor error (id 1)"},
         }) {
        App app;
        auto p = EngineProcess::spawn(test_engine("t", row.flags), app).value();
        const std::string expected = R"(engine error: {"message":"t: )" + row.reason;
        // A deadline far beyond what a broken protocol takes to end these.
        auto waiting = std::async(std::launch::async, [&] { return request_error(*p, "describe", 10s); });
        EXPECT_EQ(waiting.get().substr(0, expected.size()), expected) << row.flags.back();
        // No polling is needed: the process is marked broken before its waiters are failed, so a
        // caller that has its error already finds it finished.
        EXPECT_TRUE(p->finished()) << row.flags.back();
        EXPECT_EQ(request_error(*p, "describe", 10s).substr(0, expected.size()), expected) << row.flags.back();
    }
}

TEST(EngineProcess, AnEngineThatDoesNotReadFailsTheWriteByItsDeadline) {
    App app;
    auto p = EngineProcess::spawn(test_engine("t", {"--no-read"}), app).value();
    // One MiB is far more than a pipe holds by default on Linux (64 KiB), so the write stalls
    // partway when the engine does not read.
    const SortedJson big = std::string(1 << 20, 'x');
    std::string first, second;
    auto a = std::async(std::launch::async, [&] {
        // Each thread writes its own string, and the strings are read only after both get() calls,
        // so they need no lock.
        if (auto r = p->request("m", &big, 300ms); !r) first = r.error().message;
    });
    // A second request that waits for the input behind the first gives up
    // by its own deadline as well.
    auto b = std::async(std::launch::async, [&] {
        if (auto r = p->request("m", &big, 600ms); !r) second = r.error().message;
    });
    a.get();
    b.get();
    const std::string stuck = "cannot write to engine: t: the engine is not reading its input";
    // Either thread may take the input first, and the other can fail with a different text, so one
    // match is enough.
    EXPECT_TRUE(first == stuck || second == stuck) << first << " / " << second;
    EXPECT_TRUE(p->finished());
    // The stalled write broke the process, so a small request is now refused with the stored
    // reason, in the engine error form, and does not try the input.
    EXPECT_EQ(request_error(*p, "m"), R"(engine error: {"message":"t: the engine is not reading its input"})");
}

TEST(EngineProcess, AnEngineWhoseOutputEndsIsReapedWithoutAnotherRequest) {
    App app;
    auto p = EngineProcess::spawn(test_engine("t", {"--echo", "--exit-after", "1"}), app).value();
    // Neither finished() nor a second request follows, since finished() reaps an exited child
    // itself. The reaping seen below is thus the reader's, done after the output ended.
    p->request("m", nullptr, 5s).value();
    // pid_gone holds only once the exited child has been reaped.
    EXPECT_TRUE(wait_until([&] { return pid_gone(p->pid()); }, 20s));
}

TEST(EngineProcess, AMissingWorkingFolderIsNamed) {
    Sandbox box;
    App app;
    EngineConfig c{"t", "T", kTestEngine, {}, (box.work / "gone").string(), std::nullopt};
    auto p = EngineProcess::spawn(c, app);
    ASSERT_FALSE(p) << "spawned";
    // The text must name the folder: the system's "No such file or directory" alone would read as
    // if the program were missing.
    EXPECT_EQ(p.error().message, "cannot spawn engine \"t\" (" + kTestEngine + "): cannot use the working folder " +
                                     (box.work / "gone").string() + ": No such file or directory");
}

TEST(EngineProcess, AnEngineOutlivesTheThreadThatStartedIt) {
    // Engines ask to be killed when their parent goes; the system ties that
    // to the thread that forked, so a request's thread that ends must not
    // take the engine with it. (The host's own death is the hostile suite's.)
    App app;
    std::shared_ptr<EngineProcess> p;
    std::thread([&] { p = EngineProcess::spawn(test_engine("t", {"--echo"}), app).value(); }).join();
    std::thread([] {}).join();  // a later thread, so the first has surely ended
    // The echoed pid shows that the very program started by the ended thread is the one that
    // answers.
    EXPECT_EQ(p->request("m", nullptr, 5s).value()["pid"], p->pid());
}

TEST(ReaderThreadName, FitsTheLinuxLimit) {
    EXPECT_EQ(reader_thread_name("gnu"), "bep-reader-gnu");
    // The prefix takes 11 of the 15 bytes, which leaves four for the id: "gnubg-0.9" becomes
    // "gnub".
    EXPECT_EQ(reader_thread_name("gnubg-0.9"), "bep-reader-gnub");
    // The two-byte character fills bytes 14 and 15, counted from 0. A cut at 15 would fall on its
    // second byte, so it steps back to 14 and drops the whole character.
    EXPECT_EQ(reader_thread_name("abc\xc3\xa9xyz"), "bep-reader-abc");  // never half a character
}

}  // namespace
}  // namespace br::engine
