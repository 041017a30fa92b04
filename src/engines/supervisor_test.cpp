/*
 * Runs the supervisor against real child processes in a throwaway folder tree, and also calls the
 * developer file's parser directly for its error texts. Engine files are written first, since the
 * list is read only when a supervisor is loaded or reloaded. The processes are then told apart by
 * their pids. A pointer from acquire counts as a request in flight for as long as it lives, even
 * if nothing is sent. Whether a test keeps it, resets it or lets it die within the statement
 * therefore decides which process comes next and when an old one stops.
 */
#include "supervisor.hpp"

#include "engines_test_support.hpp"

#include <gtest/gtest.h>

#include <future>

namespace br {
namespace {

using namespace engine;
using namespace engine::testing;
using namespace std::chrono_literals;

// The sandbox is declared before the fake host built from it, and members are constructed in that
// order. load() builds a new supervisor at every call, so it sees the files and settings as they
// are at that moment.
struct SupervisorTest : ::testing::Test {
    Sandbox box;
    FakeHost fake{box};
    App app;
    SupervisorTest() { app.set_app_dir(box.root.path / "app"); }
    std::shared_ptr<Supervisor> load() { return Supervisor::load(fake.host()); }

    // An empty dir means the working folder. An existing file is overwritten, so a test can write
    // one list after another.
    void dev_file(const std::string& text, const std::filesystem::path& dir = {}) {
        write_file((dir.empty() ? box.work : dir) / "engines.local.json", text);
    }
    // engines() returns a copy that the loop keeps alive, so the ids can still be read after the
    // temporary supervisor is gone. Nothing is acquired, so no process starts and the commands
    // need not exist.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& e : load()->engines()) out.push_back(e.id);
        return out;
    }
    // Installs one engine whose command is a link to the test engine.
    void install(const std::string& id, const std::string& version, bool with_program = true) {
        auto dir = box.root.path / "data" / "Brindlemar" / "engines";
        auto version_dir = dir / id / version;
        std::filesystem::create_directories(version_dir);
        // Without the link the manifest and the index entry are still written, which gives an
        // engine that is recorded as installed but cannot run.
        if (with_program) std::filesystem::create_symlink(kTestEngine, version_dir / "bep");
        write_file(
            version_dir / "engine.json",
            Json{
                {"id", id}, {"name", "Installed " + id}, {"version", version}, {"command", "bep"}, {"args", {"--echo"}}}
                .dump());
        // The index is read back and extended, so a second install keeps the first. On a new index
        // the "engines" member starts as null, and push_back turns it into an array.
        Json index = Json::object();
        auto path = dir / "installed.json";
        if (std::filesystem::exists(path)) index = Json::parse(std::ifstream(path));
        index["engines"].push_back({{"id", id}, {"version", version}});
        write_file(path, index.dump());
    }
};

TEST_F(SupervisorTest, DeveloperFileIsReadStrictly) {
    const std::string good = R"({"id":"a","name":"A","command":"x"})";
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    // The installed engine shows how a row ended: "inst" in the result means the whole developer
    // file was refused and the installed engines took over. An accepted file replaces them even
    // when its list is empty.
    install("inst", "1.0");
    for (const Row& row : std::vector<Row>{
             {"plain", R"({"engines":[)" + good + "]}", {"a"}},
             {"byte_order_marks",
              "\xEF\xBB\xBF\xEF\xBB\xBF"
              R"({"engines":[)" +
                  good + "]}",
              {"a"}},
             {"empty_list_keeps_installed_out", R"({"engines":[]})", {}},
             {"other_members_ignored", R"({"x":1,"engines":[{"id":"a","name":"A","command":"x","zz":[1]}]})", {"a"}},
             {"duplicate_member", R"({"engines":[{"id":"a","id":"b","name":"A","command":"x"}]})", {"inst"}},
             {"duplicate_top_member", R"({"engines":[],"engines":[]})", {"inst"}},
             {"missing_command", R"({"engines":[{"id":"a","name":"A"}]})", {"inst"}},
             {"args_null", R"({"engines":[{"id":"a","name":"A","command":"x","args":null}]})", {"inst"}},
             {"args_not_strings", R"({"engines":[{"id":"a","name":"A","command":"x","args":[1]}]})", {"inst"}},
             {"instances_negative", R"({"engines":[{"id":"a","name":"A","command":"x","instances":-1}]})", {"inst"}},
             {"instances_fraction", R"({"engines":[{"id":"a","name":"A","command":"x","instances":1.5}]})", {"inst"}},
             {"instances_at_the_bound", R"({"engines":[{"id":"a","name":"A","command":"x","instances":64}]})", {"a"}},
             {"instances_above_the_bound",
              R"({"engines":[{"id":"a","name":"A","command":"x","instances":65}]})",
              {"inst"}},
             {"nested_too_deeply",
              R"({"engines":[{"id":"a","name":"A","command":"x","z":)" + std::string(200, '[') + std::string(200, ']') +
                  "}]}",
              {"inst"}},
             {"engine_not_object", R"({"engines":["a"]})", {"inst"}},
             {"no_engines", R"({})", {"inst"}},
             {"not_json", R"({"engines":)", {"inst"}},
             {"trailing_text", R"({"engines":[]} x)", {"inst"}},
         }) {
        dev_file(row.text);
        EXPECT_EQ(ids(), row.expected) << row.name;
    }
}

TEST_F(SupervisorTest, InvalidFileMessageNamesTheRecordAndThePlace) {
    struct Row {
        const char* text;
        const char* error;
    };
    for (const Row& row : std::vector<Row>{
             {R"({"engines":[{"id":"a","name":"A"}]})", "missing field `command` at line 1 column 33"},
             {R"([])", "invalid type: sequence, expected struct EnginesFile at line 1 column 2"},
             {R"({"engines":[{"id":"a","id":"b"}]})", "duplicate field `id` at line 1 column 27"},
             {"{\"engines\":[{\"id\":\"a\",\"name\":\"A\",\"command\":\"x\",\n\"instances\":65}]}",
              "invalid value: integer `65`, expected at most 64 instances at line 2 column 14"},
         }) {
        auto got = parse_engines_file(row.text);
        ASSERT_FALSE(got) << row.text;
        EXPECT_EQ(got.error().message, row.error);
    }
}

TEST_F(SupervisorTest, ParentFolderFileIsUsedAndAFolderOfThatNameIsNot) {
    // A folder takes the file's name in the working folder, so a lookup that tested only for
    // existence would stop here and not reach the parent.
    std::filesystem::create_directories(box.work / "engines.local.json");
    dev_file(R"({"engines":[{"id":"parent","name":"P","command":"x"}]})", box.root.path);
    EXPECT_EQ(ids(), std::vector<std::string>{"parent"});
}

TEST_F(SupervisorTest, SwitchOffUsesTheInstalledEngines) {
    dev_file(R"({"engines":[{"id":"a","name":"A","command":"x"}]})");
    install("inst", "1.0");
    install("gone", "2.0", false);
    // This must be set before load(), which reads the settings while it builds the list. The
    // developer file is valid, so only the switch keeps engine "a" out.
    fake.settings.use_dev_engine_file = false;
    auto sup = load();
    auto list = sup->engines();
    ASSERT_EQ(list.size(), 1u);  // the one without its program is left out
    auto version_dir = box.root.path / "data" / "Brindlemar" / "engines" / "inst" / "1.0";
    // The texts are compared, so the order of the members counts too. The manifest's relative
    // "bep" has become a full path inside the version folder, which is also the working folder,
    // and the missing instances stay null.
    EXPECT_EQ(list[0].to_json().dump(), Json({{"id", "inst"},
                                              {"name", "Installed inst"},
                                              {"command", (version_dir / "bep").string()},
                                              {"args", {"--echo"}},
                                              {"workingDir", version_dir.string()},
                                              {"instances", nullptr}})
                                            .dump());
    // Starting the engine shows that the path built from the manifest really runs.
    auto p = sup->acquire("inst", app).value();
    EXPECT_EQ(p->request("m", nullptr, 5s).value()["method"], "m");
}

// Each pointer dies at the end of its statement, so all lease counts are 0 at the next acquire and
// the choice is plain rotation: slots 0, 1, 2, 0, 1, 2, 0. That is why pids[3] must equal pids[0].
TEST_F(SupervisorTest, PoolHandsOutItsProcessesInTurn) {
    dev_file(engines_file({test_engine("a", {"--echo"}, 3), test_engine("b", {"--echo"}, 0)}));
    auto sup = load();
    std::vector<pid_t> pids;
    pids.reserve(7);
    for (int i = 0; i < 7; ++i)
        pids.push_back(sup->acquire("a", app).value()->request("m", nullptr, 5s).value()["pid"].get<pid_t>());
    EXPECT_EQ(std::set<pid_t>(pids.begin(), pids.end()).size(), 3u);
    for (int i = 3; i < 7; ++i) EXPECT_EQ(pids[i], pids[i - 3]) << i;
    // instances 0 means one process
    pid_t b1 = sup->acquire("b", app).value()->pid(), b2 = sup->acquire("b", app).value()->pid();
    EXPECT_EQ(b1, b2);
}

TEST_F(SupervisorTest, KilledProcessIsReplacedAndItsIdsStartAgain) {
    dev_file(engines_file({test_engine("a", {"--echo"})}));
    auto sup = load();
    auto first = sup->acquire("a", app).value();
    first->request("m", nullptr, 5s).value();
    // Request ids count up within one process, so the second answer carries 2. A replacement
    // begins again at 1, which is checked below.
    EXPECT_EQ(first->request("m", nullptr, 5s).value()["id"], 2);
    pid_t old = first->pid();
    ::kill(old, SIGKILL);
    // The signal takes effect some time after kill returns. An acquire made too early could still
    // find the process unfinished and hand it out again.
    ASSERT_TRUE(wait_until([&] { return first->finished(); }));
    // This leaves the pool as the last owner, so the old process object is destroyed as soon as
    // acquire puts the new one in its slot.
    first.reset();
    auto next = sup->acquire("a", app).value();
    EXPECT_NE(next->pid(), old);
    auto r = next->request("m", nullptr, 5s).value();
    EXPECT_EQ(r["id"], 1);
    EXPECT_TRUE(pid_gone(old));
}

TEST_F(SupervisorTest, DeadOutputIsReplacedAtTheNextRequest) {
    dev_file(engines_file({test_engine("a", {"--garbage-header"})}));
    auto sup = load();
    auto broken = sup->acquire("a", app).value();
    // The very long timeout makes sure that the failure comes from the unreadable output and not
    // from waiting.
    EXPECT_FALSE(broken->request("m", nullptr, 1800s).ok());
    pid_t old = broken->pid();
    broken.reset();
    // The program still runs, but its output is unreadable: it is replaced.
    EXPECT_NE(sup->acquire("a", app).value()->pid(), old);
    EXPECT_TRUE(pid_gone(old));
}

// Ids are compared exactly, so "A" does not find "a". The lookup fails before a pool is made, so
// there is nothing to start.
TEST_F(SupervisorTest, UnknownEngineStartsNothing) {
    dev_file(engines_file({test_engine("a", {"--echo"})}));
    auto sup = load();
    auto got = sup->acquire("A", app);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "unknown engine A");
}

// acquire takes the first record with a matching id. The second engine would answer null, so an
// object as the result shows which of the two ran.
TEST_F(SupervisorTest, FirstOfTwoSameIdsServesAndBothAreListed) {
    dev_file(engines_file({test_engine("a", {"--echo"}), test_engine("a", {"--null-result"})}));
    auto sup = load();
    EXPECT_EQ(sup->list().size(), 2u);
    EXPECT_TRUE(sup->acquire("a", app).value()->request("m", nullptr, 5s).value().is_object());
}

TEST_F(SupervisorTest, ReloadStopsIdleProcessesAndLetsARunningRequestFinish) {
    // The busy engine holds its first request until a second one comes, so
    // the first is surely still running when the list is reloaded.
    TempDir seen;
    dev_file(engines_file({test_engine("slow", {"--echo", "--reverse", "2", "--record", seen.path.string()}),
                           test_engine("idle", {"--echo"})}));
    auto sup = load();
    pid_t idle = sup->acquire("idle", app).value()->pid();
    auto busy = sup->acquire("slow", app).value();
    // The copy shares the same lease, so the count stays at 1. It keeps a way to reach this
    // process after the reload has emptied the pool, where acquire would start a new one.
    auto second = busy;
    pid_t busy_pid = busy->pid();
    auto call = std::async(std::launch::async, [p = std::move(busy)]() mutable {
        auto r = p->request("m", nullptr, 60s).value();
        // The hold is given up before the result is returned. Left to the lambda's own
        // destruction, it could outlast call.get(), and the pid check after that would be a race.
        p.reset();
        return r;
    });
    EXPECT_TRUE(wait_until([&] { return requests_read(seen.path) == 1; })) << "the request reaches the engine";
    dev_file(engines_file({test_engine("slow", {"--echo"})}));
    // The pool was the idle process's only owner, so that process stops before reload returns. The
    // busy one lives on through the two remaining pointers.
    sup->reload();
    EXPECT_TRUE(pid_gone(idle));
    EXPECT_FALSE(pid_gone(busy_pid)) << "the engine of a running request is stopped";
    // This is the second request the engine waits for, so it releases both answers, and both must
    // carry the old pid.
    EXPECT_EQ(second->request("n", nullptr, 60s).value()["pid"], busy_pid);
    second.reset();
    EXPECT_EQ(call.get()["pid"], busy_pid);
    EXPECT_TRUE(pid_gone(busy_pid));
    EXPECT_EQ(sup->list().size(), 1u);
    EXPECT_NE(sup->acquire("slow", app).value()->pid(), busy_pid);
}

TEST_F(SupervisorTest, ABusyProcessIsPassedOverForAnIdleOne) {
    dev_file(engines_file({test_engine("a", {"--echo"}, 2)}));
    auto sup = load();
    // With next at 1 and the first process leased, the following calls choose slot 1, either
    // directly or because slot 0 has one lease against none.
    auto held = sup->acquire("a", app).value();  // a request in flight on the first process
    pid_t busy = held->pid();
    // Plain rotation would hand out the busy process every second time.
    for (int i = 0; i < 3; ++i) EXPECT_NE(sup->acquire("a", app).value()->pid(), busy) << i;
    held.reset();
    // With both idle again, the processes take turns.
    pid_t x = sup->acquire("a", app).value()->pid(), y = sup->acquire("a", app).value()->pid();
    EXPECT_NE(x, y);
}

TEST_F(SupervisorTest, ShutdownStopsEveryEngineAlsoOneHeldByAStuckWrite) {
    // Three ways to meet a shutdown: an engine that never reads its input, one that keeps running
    // after its input closes, and one that ends by itself. The first and second need the kill once
    // the grace is over.
    dev_file(engines_file({test_engine("stuck", {"--no-read"}), test_engine("outlives", {"--echo", "--outlive-input"}),
                           test_engine("polite", {"--echo"})}));
    auto sup = load();
    auto stuck = sup->acquire("stuck", app).value();
    std::vector<pid_t> pids{stuck->pid()};
    for (const char* id : {"outlives", "polite"}) {
        auto p = sup->acquire(id, app).value();
        p->request("m", nullptr, 5s).value();
        pids.push_back(p->pid());
    }
    // One mebibyte is far more than a pipe holds, so the write cannot complete while the engine
    // does not read. The string is declared before the future, whose destructor waits for the
    // thread, so the reference to it stays valid.
    const SortedJson big = std::string(1 << 20, 'x');
    auto writing = std::async(std::launch::async, [p = std::move(stuck), &big]() mutable {
        auto r = p->request("m", &big, 600s);
        return r ? std::string("answered") : r.error().message;
    });
    // The write is stuck once the pipe is full; shutdown must end it either way.
    sup->shutdown(200ms);
    // The request's own timeout is 600 seconds, so this message can only come from the shutdown.
    EXPECT_EQ(writing.get(), "cannot write to engine: stuck: the engine is being stopped");
    for (pid_t pid : pids) EXPECT_TRUE(pid_gone(pid)) << pid;
}

// Members given in another order are written in the fixed one, while the records keep their
// places. An absent args becomes an empty list, but an absent workingDir or instances becomes
// null.
TEST_F(SupervisorTest, ListKeepsTheRecordOrderAndWritesNulls) {
    dev_file(R"({"engines":[{"instances":2,"workingDir":"/w","args":["-x"],"command":"c","name":"N","id":"i"},
                            {"command":"c2","name":"N2","id":"j"}]})");
    EXPECT_EQ(load()->list().dump(),
              R"([{"id":"i","name":"N","command":"c","args":["-x"],"workingDir":"/w","instances":2},)"
              R"({"id":"j","name":"N2","command":"c2","args":[],"workingDir":null,"instances":null}])");
}

}  // namespace
}  // namespace br
