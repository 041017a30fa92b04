/*
 * Drives the engine commands through the dispatcher, as a page would, against real test engine
 * processes in a sandbox folder. Each test writes an engines file, lets a supervisor load it, then
 * calls commands by name and compares the reply, often as exact text. That pins key order, null
 * values and error wording as well as the data. Process ids in the replies show which engine
 * process answered and whether it was replaced.
 */
#include "dispatcher.hpp"
#include "engine_commands.hpp"
#include "supervisor.hpp"

#include "engines_test_support.hpp"

#include <gtest/gtest.h>

#include <future>

namespace br {
namespace {

using namespace engine;
using namespace engine::testing;
using namespace std::chrono_literals;

// Members are destroyed in reverse order, so the app, which holds the supervisor, goes before the
// fake host and the sandbox it depends on. Keep box first.
struct CommandsTest : ::testing::Test {
    Sandbox box;
    FakeHost fake{box};
    App app;
    Dispatcher dispatcher;
    CommandsTest() {
        app.set_app_dir(box.root.path / "app");
        register_engine_commands(dispatcher);
    }
    // The file must be written before the supervisor is loaded from the host. A test that skips
    // start has no managed supervisor.
    void start(const std::vector<EngineConfig>& engines) {
        write_file(box.work / "engines.local.json", engines_file(engines));
        app.manage(Supervisor::load(fake.host()));
    }
    // Calls a command and waits for its one reply: the value, or "error: <text>".
    std::string call(const std::string& name, Json args = Json::object()) {
        // The promise is shared with the callback because the reply may still come after the wait
        // below has given up and this function has returned.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        EXPECT_TRUE(dispatcher.invoke(app, name, std::move(args), [promise](Reply r) { promise->set_value(r); }));
        // The limit turns a command that never answers into a failed comparison instead of a hung
        // test run.
        if (future.wait_for(60s) != std::future_status::ready) return "no reply";
        Reply r = future.get();
        return r.ok ? r.value.dump() : "error: " + r.error;
    }
};

// start is left out on purpose. The error names the field and the command, which the handler
// passes in itself.
TEST_F(CommandsTest, ListEnginesNeedsTheManagedSupervisor) {
    EXPECT_EQ(call("list_engines"),
              "error: state not managed for field `supervisor` on command `list_engines`. You must call `.manage()` "
              "before using this command");
}

TEST_F(CommandsTest, ListEnginesAndDescribeThroughTheDispatcher) {
    start({test_engine("t", {}, 2)});
    // Compared as text, so the order of the keys is checked too: id comes first and args after
    // command, not alphabetically.
    EXPECT_EQ(call("list_engines"), R"([{"id":"t","name":"Test t","command":")" + kTestEngine +
                                        R"(","args":[],"workingDir":null,"instances":2}])");
    Json describe = Json::parse(call("engine_request", {{"engineId", "t"}, {"method", "describe"}}));
    EXPECT_EQ(describe["engine"]["family"], "bgvelm");
    EXPECT_EQ(describe["conventions"].dump(), R"({"plyBase":0})");
}

// Each row's raw request is compared as text. The ids run from 1 to 4 because the rows share one
// started engine, so adding or moving a row changes the numbers that follow.
TEST_F(CommandsTest, ParamsReachTheEngineAsRecorded) {
    start({test_engine("t", {"--echo"})});
    struct Row {
        Json args;
        std::string raw;
    };
    // Absent and null params both leave the member out, and an empty object is kept. The last row
    // gives positionId, matchId, level and expects them sorted as level, matchId, positionId.
    for (const Row& row : std::vector<Row>{
             {{{"engineId", "t"}, {"method", "m"}}, R"({"id":1,"jsonrpc":"2.0","method":"m"})"},
             {{{"engineId", "t"}, {"method", "m"}, {"params", nullptr}}, R"({"id":2,"jsonrpc":"2.0","method":"m"})"},
             {{{"engineId", "t"}, {"method", "m"}, {"params", Json::object()}},
              R"({"id":3,"jsonrpc":"2.0","method":"m","params":{}})"},
             {{{"engineId", "t"}, {"method", "m"}, {"params", {{"positionId", "p"}, {"matchId", "q"}, {"level", "l"}}}},
              R"({"id":4,"jsonrpc":"2.0","method":"m","params":{"level":"l","matchId":"q","positionId":"p"}})"},
         }) {
        Json reply = Json::parse(call("engine_request", row.args));
        EXPECT_EQ(reply["raw"], row.raw);
    }
}

TEST_F(CommandsTest, ResultKeysReachThePageSortedAndNullStaysNull) {
    start({test_engine("t", {"--echo"}), test_engine("n", {"--null-result"})});
    std::string echo = call("engine_request", {{"engineId", "t"}, {"method", "m"}, {"params", {{"b", 1}, {"a", 2}}}});
    // Only the beginning is compared, since the process id that follows differs from run to run.
    // The params went in as b, a and come back as a, b.
    EXPECT_TRUE(echo.starts_with(R"({"id":1,"method":"m","params":{"a":2,"b":1},"pid":)")) << echo;
    // A null result is a successful reply with the value null, not an error.
    EXPECT_EQ(call("engine_request", {{"engineId", "n"}, {"method", "m"}}), "null");
}

// Goes through the failures in the order a request meets them: a missing argument, one of the
// wrong type, an engine id nobody knows, and a refusal by the engine itself, whose error object is
// passed on in the text.
TEST_F(CommandsTest, EngineRequestErrors) {
    start({test_engine("t", {"--error", "evaluateCube"})});
    EXPECT_EQ(call("engine_request", {{"method", "m"}}),
              "error: invalid args `engineId` for command `engine_request`: command engine_request missing required "
              "key engineId");
    EXPECT_EQ(
        call("engine_request", {{"engineId", "t"}, {"method", 3}}),
        "error: invalid args `method` for command `engine_request`: invalid type: integer `3`, expected a string");
    EXPECT_EQ(call("engine_request", {{"engineId", "x"}, {"method", "m"}}), "error: unknown engine x");
    EXPECT_EQ(call("engine_request", {{"engineId", "t"}, {"method", "evaluateCube"}}),
              R"(error: engine error: {"code":-32000,"message":"test engine refuses evaluateCube"})");
}

// The calls run one after another, so the second gets another process because the instances take
// turns, not because the first is busy. The third comes round to the first process again.
TEST_F(CommandsTest, TwoInstancesServeTwoRequestsFromTwoProcesses) {
    start({test_engine("t", {"--echo"}, 2)});
    auto a = Json::parse(call("engine_request", {{"engineId", "t"}, {"method", "m"}}));
    auto b = Json::parse(call("engine_request", {{"engineId", "t"}, {"method", "m"}}));
    auto c = Json::parse(call("engine_request", {{"engineId", "t"}, {"method", "m"}}));
    EXPECT_NE(a["pid"], b["pid"]);
    EXPECT_EQ(a["pid"], c["pid"]);
}

TEST_F(CommandsTest, RequestToADeadEngineAnswersAtOnceAndTheNextIsServed) {
    // The engine exits after one answer, so the second request may meet either the dying process
    // or its replacement. The checks below allow both courses.
    start({test_engine("t", {"--echo", "--exit-after", "1"})});
    auto sup = app.find<Supervisor>();
    Json first = Json::parse(call("engine_request", {{"engineId", "t"}, {"method", "m"}}));
    // The exited process can answer nothing: the request is answered at once
    // rather than held until its deadline.
    std::string second = call("engine_request", {{"engineId", "t"}, {"method", "m"}});
    EXPECT_NE(second, "no reply") << "a request to the exited engine waits for an answer";
    std::string third = call("engine_request", {{"engineId", "t"}, {"method", "m"}});
    // Whichever of the two met the exited process, the host went on and
    // a fresh process answered.
    EXPECT_TRUE(second.starts_with('{') || third.starts_with('{')) << second << " / " << third;
    // Uses the third reply if it is a result and the second otherwise; either must come from a
    // process other than the first.
    EXPECT_NE(Json::parse(third.starts_with('{') ? third : second)["pid"], first["pid"]);
}

// Switches from the dev file to the installed engines and back, checking the saved setting, the
// engine list and the running process on the way.
TEST_F(CommandsTest, SwitchingTheSourceReloadsAndStopsTheEngines) {
    start({test_engine("t", {"--echo"})});
    EXPECT_EQ(call("engine_source"), R"({"devFilePresent":true,"useDevFile":true,"active":"dev"})");
    pid_t pid = Json::parse(call("engine_request", {{"engineId", "t"}, {"method", "m"}}))["pid"].get<pid_t>();
    EXPECT_EQ(call("set_use_dev_engine_file", {{"useDevFile", false}}),
              R"({"devFilePresent":true,"useDevFile":false,"active":"installed"})");
    // Checked right after the reply, so the old engine must be gone by the time the command
    // answers.
    EXPECT_TRUE(pid_gone(pid));
    // Nothing is installed in the sandbox, so the installed source lists no engines.
    EXPECT_EQ(call("list_engines"), "[]");
    EXPECT_FALSE(fake.settings.use_dev_engine_file);
    // A string is not taken for a boolean, and the call is refused before anything is saved.
    EXPECT_EQ(call("set_use_dev_engine_file", {{"useDevFile", "yes"}}),
              "error: invalid args `useDevFile` for command `set_use_dev_engine_file`: invalid type: string \"yes\", "
              "expected a boolean");
    EXPECT_EQ(call("set_use_dev_engine_file", {{"useDevFile", true}}),
              R"({"devFilePresent":true,"useDevFile":true,"active":"dev"})");
    // The dev file was never touched, so switching back brings its one engine again.
    EXPECT_EQ(Json::parse(call("list_engines")).size(), 1u);
}

TEST_F(CommandsTest, InstalledEnginesAndTheirFolder) {
    start({});
    const auto def = (box.root.path / "data" / "Brindlemar" / "engines").string();
    EXPECT_EQ(call("list_installed_engines"), "[]");
    EXPECT_EQ(call("engines_directory"), Json({{"path", def}, {"defaultPath", def}, {"isDefault", true}}).dump());

    // The list begins with a byte-order mark and its second entry has an unknown key; both are
    // accepted here. Only b gets an engine.json, so a shows the case where that file is missing.
    write_file(box.root.path / "data" / "Brindlemar" / "engines" / "installed.json",
               "\xEF\xBB\xBF"
               R"({"engines":[{"id":"a","version":"1"},{"id":"b","version":"2","x":0}]})");
    write_file(box.root.path / "data" / "Brindlemar" / "engines" / "b" / "2" / "engine.json",
               R"({"id":"b","name":"Bee","version":"2","command":"run","instances":null})");
    Json list = Json::parse(call("list_installed_engines"));
    ASSERT_EQ(list.size(), 2u);
    // With no engine.json to give a name, the id stands in, and the entry is still listed, as
    // unusable and with the reason.
    EXPECT_EQ(list[0]["name"], "a");
    EXPECT_FALSE(list[0]["usable"]);
    EXPECT_TRUE(list[0]["problem"].get<std::string>().starts_with("cannot read " + def + "/a/1/engine.json: "));
    // This engine.json is readable, null instances included, but the command file it names does
    // not exist, so the entry has its proper name and is still unusable.
    EXPECT_EQ(list[1].dump(), Json({{"id", "b"},
                                    {"name", "Bee"},
                                    {"version", "2"},
                                    {"path", def + "/b/2"},
                                    {"usable", false},
                                    {"problem", "missing " + def + "/b/2/run"}})
                                  .dump());

    // An id of .. would lead out of the engines folder. It fails the whole list, unlike the
    // missing files above, which spoil only their own entry.
    write_file(box.root.path / "data" / "Brindlemar" / "engines" / "installed.json",
               R"({"engines":[{"id":"..","version":"1"}]})");
    EXPECT_TRUE(call("list_installed_engines").starts_with("error: " + def + "/installed.json is invalid: "));
    write_file(box.root.path / "data" / "Brindlemar" / "engines" / "installed.json", R"({"engines":[{"id":"a"}]})");
    // Column 22 is the brace that closes the entry, the point where the missing version becomes
    // certain.
    EXPECT_EQ(call("list_installed_engines"),
              "error: " + def + "/installed.json is invalid: missing field `version` at line 1 column 22");

    // Surrounding blanks and a trailing slash do not make the folder a different one, so it still
    // counts as the default.
    fake.settings.engines_dir = "  " + def + "/  ";
    EXPECT_EQ(Json::parse(call("engines_directory"))["isDefault"], true);
    // The test does not create this folder; the command reports the path as set.
    fake.settings.engines_dir = (box.root.path / "other").string();
    EXPECT_EQ(call("engines_directory"),
              Json({{"path", (box.root.path / "other").string()}, {"defaultPath", def}, {"isDefault", false}}).dump());
}

}  // namespace
}  // namespace br
