// The log lines the runner writes where a failure is only logged.
#include "logging.hpp"
#include "supervisor.hpp"

#include "engines_test_support.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

namespace br {
namespace {

using namespace engine;
using namespace engine::testing;
using namespace std::chrono_literals;

// One log for the whole test process; each test names engines of its own,
// so a count over the whole log is a count of that test's lines.
std::size_t count_lines(const std::string& needle) {
    return static_cast<std::size_t>(br::test::LogWatch::whole().count(needle));
}

TEST(EngineLog, EndOfOutputIsLoggedOnceAndOddMessagesAreLogged) {
    br::test::test_log_file();  // installed before any engine runs
    App app;
    auto p = EngineProcess::spawn(test_engine("logged-a", {"--echo", "--unknown-id", "--progress", "1"}), app).value();
    // One answered request is enough: by the time its reply is in, the two odd messages counted
    // below are expected to be in the log.
    p->request("m", nullptr, 5s).value();
    EXPECT_EQ(count_lines("[logged-a] response for unknown request 987654321"), 1u);
    EXPECT_EQ(count_lines(R"([logged-a] unhandled message: {"jsonrpc":"2.0","method":"other"})"), 1u);

    TempDir seen;
    auto q = EngineProcess::spawn(test_engine("logged-b", {"--hang", "--record", seen.path.string()}), app).value();
    // With a limit of 1800 seconds neither request can fail by its own deadline in a normal run,
    // so the failure expected here comes from the process ending.
    auto a = std::async(std::launch::async, [&] { EXPECT_FALSE(q->request("m", nullptr, 1800s).ok()); });
    auto b = std::async(std::launch::async, [&] { EXPECT_FALSE(q->request("m", nullptr, 1800s).ok()); });
    // The kill has to wait for both requests. Sent earlier, it could leave one of them to fail on
    // its write, and the single warning would no longer be counted with two requests waiting.
    EXPECT_TRUE(wait_until([&] { return requests_read(seen.path) == 2; })) << "both requests reach the engine";
    ::kill(q->pid(), SIGKILL);
    a.get();
    b.get();
    EXPECT_EQ(count_lines("[brindlemar_desktop_lib][WARN] [logged-b] engine closed stdout"), 1u);
}

TEST(EngineLog, InvalidDeveloperFileIsLoggedAndUnusableEnginesNamed) {
    br::test::test_log_file();  // installed before any engine runs
    Sandbox box;
    App app;
    app.set_app_dir(box.root.path / "app");
    // The second id key takes columns 23 to 26 of this line, so column 27 in the expected text is
    // the colon right after it.
    write_file(box.work / "engines.local.json", R"({"engines":[{"id":"a","id":"b","name":"A","command":"x"}]})");
    auto engines_dir = box.root.path / "data" / "Brindlemar" / "engines";
    write_file(engines_dir / "installed.json", R"({"engines":[{"id":"gone","version":"1.2"}]})");
    write_file(engines_dir / "gone" / "1.2" / "engine.json",
               R"({"id":"gone","name":"Gone","version":"1.2","command":"nothing"})");
    FakeHost fake(box);
    // Neither source gives an engine, yet load() still returns a runner with an empty list, and
    // each failure has its own line in the log.
    EXPECT_TRUE(Supervisor::load(fake.host())->engines().empty());
    EXPECT_EQ(count_lines("[ERROR] engine catalog: ./engines.local.json is invalid: duplicate field `id` at line 1 "
                          "column 27"),
              1u);
    EXPECT_EQ(count_lines("[ERROR] engine gone 1.2: missing " + (engines_dir / "gone" / "1.2" / "nothing").string()),
              1u);
}

TEST(EngineLog, TheDeveloperFileReadAndWhatItRunsAreLogged) {
    br::test::test_log_file();  // installed before any engine runs
    Sandbox box;
    write_file(box.work / "engines.local.json",
               R"({"engines":[{"id":"logged-dev","name":"D","command":"/bin/eng","args":["-x","a b"]}]})");
    FakeHost fake(box);
    EXPECT_EQ(Supervisor::load(fake.host())->engines().size(), 1u);
    // Each argument is quoted separately, so "a b" shows as one argument with a space and not as
    // two.
    EXPECT_EQ(
        count_lines(
            R"([INFO] engine catalog: read ./engines.local.json (1 engine); logged-dev runs "/bin/eng" "-x" "a b")"),
        1u);
}

TEST(EngineLog, EngineFilesNestedTooDeeplyAreUnreadableAndStartUpGoesOn) {
    br::test::test_log_file();  // installed before any engine runs
    Sandbox box;
    FakeHost fake(box);
    // The nesting sits under x, a key the engine records do not use, so the depth limit has to
    // hold for values that are skipped as well.
    const std::string deep = std::string(70000, '[') + std::string(70000, ']');
    write_file(box.work / "engines.local.json", R"({"engines":[],"x":)" + deep + "}");
    auto engines_dir = box.root.path / "data" / "Brindlemar" / "engines";
    write_file(engines_dir / "installed.json",
               R"({"engines":[{"id":"logged-deep","version":"1"},{"id":"logged-fine","version":"1"}]})");
    write_file(engines_dir / "logged-deep" / "1" / "engine.json",
               R"({"id":"logged-deep","name":"D","version":"1","command":"bep","x":)" + deep + "}");
    write_file(engines_dir / "logged-fine" / "1" / "engine.json",
               R"({"id":"logged-fine","name":"F","version":"1","command":"bep"})");
    // Both commands exist on disk through these links, so the depth of the manifest is the one
    // thing that separates the two engines.
    for (const char* id : {"logged-deep", "logged-fine"})
        std::filesystem::create_symlink(kTestEngine, engines_dir / id / "1" / "bep");
    auto sup = Supervisor::load(fake.host());
    ASSERT_EQ(sup->engines().size(), 1u);
    EXPECT_EQ(sup->engines()[0].id, "logged-fine");
    EXPECT_EQ(count_lines("[ERROR] engine catalog: cannot read ./engines.local.json: nests deeper than 128 levels"),
              1u);
    EXPECT_EQ(
        count_lines("[ERROR] engine logged-deep 1: cannot read " +
                    (engines_dir / "logged-deep" / "1" / "engine.json").string() + ": nests deeper than 128 levels"),
        1u);
    // Now the index itself is too deep. The manifests are no longer found through it, so
    // logged-fine disappears from the list too.
    write_file(engines_dir / "installed.json", R"({"engines":)" + deep + "}");
    EXPECT_TRUE(Supervisor::load(fake.host())->engines().empty());
    EXPECT_EQ(count_lines("[ERROR] engine catalog: cannot read " + (engines_dir / "installed.json").string() +
                          ": nests deeper than 128 levels"),
              1u);
}

TEST(EngineLog, AnEndOfOutputThatWasAskedForIsNoWarning) {
    br::test::test_log_file();  // installed before any engine runs
    Sandbox box;
    write_file(box.work / "engines.local.json", engines_file({test_engine("logged-stop", {"--echo"})}));
    FakeHost fake(box);
    App app;
    auto sup = Supervisor::load(fake.host());
    // The request is answered before the shutdown, which proves that the engine was running when
    // it was told to stop.
    sup->acquire("logged-stop", app).value()->request("m", nullptr, 5s).value();
    sup->shutdown();
    // The reader may log a moment after the engine is reaped.
    EXPECT_TRUE(wait_until([] { return count_lines("[INFO] [logged-stop] engine closed stdout") == 1; }));
    // Checked after the wait above: once the end has been logged as INFO, a count of zero means
    // the WARN form was not used for it.
    EXPECT_EQ(count_lines("[WARN] [logged-stop] engine closed stdout"), 0u);
}

}  // namespace
}  // namespace br
