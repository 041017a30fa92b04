// Which calls of the page reach a handler, and the opener's URL scope.
#include "bridge.hpp"
#include "opener.hpp"
#include "permissions.hpp"
#include "test_common.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace br;
using namespace br::shell;

namespace {

// A caller that passes both tests of decide(): the app's own origin and the main window.
const Caller kPage{true, "main"};

TEST(Permissions, TableHoldsTheGrantedKeysOnce) {
    const auto& keys = granted_keys();
    // Changes with each key added to or taken from build_table(), so a grant cannot change
    // unnoticed.
    EXPECT_EQ(keys.size(), 96u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // Finds only neighbours that are equal, which is enough for all duplicates because the table
    // is sorted.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

// Covers each way through decide(): granted keys, near misses in case and spacing, plugin commands
// outside the table, and callers with the wrong origin or window. "no_such" is dispatched, since
// application names are not checked at this stage, and the label "other" stops a plugin command
// but not "app_settings".
TEST(Permissions, Decisions) {
    struct Case {
        const char* command;
        Caller caller;
        Decision expected;
    };
    const Case cases[] = {
        {"plugin:dialog|open", kPage, Decision::Plugin},
        {"plugin:dialog|save", kPage, Decision::Plugin},
        {"plugin:event|listen", kPage, Decision::Plugin},
        {"plugin:event|unlisten", kPage, Decision::Plugin},
        {"plugin:log|log", kPage, Decision::Plugin},
        {"plugin:opener|open_url", kPage, Decision::Plugin},
        {"plugin:window|title", kPage, Decision::Plugin},
        {"plugin:dialog|message", kPage, Decision::Refused},
        {"plugin:window|set_title", kPage, Decision::Refused},
        {"plugin:window|close", kPage, Decision::Refused},
        {"plugin:webview|create_webview_window", kPage, Decision::Refused},
        {"plugin:nope|x", kPage, Decision::Refused},
        {"plugin:event|listen ", kPage, Decision::Refused},
        {"plugin:Event|listen", kPage, Decision::Refused},
        {"app_settings", kPage, Decision::Dispatch},
        {"no_such", kPage, Decision::Dispatch},
        {"build_info", Caller{false, "main"}, Decision::Refused},
        {"plugin:event|listen", Caller{false, "main"}, Decision::Refused},
        {"plugin:event|listen", Caller{true, "other"}, Decision::Refused},
        {"app_settings", Caller{true, "other"}, Decision::Dispatch},
    };
    // The command is printed on failure, as the loop gives every case the same source line.
    for (const auto& c : cases) EXPECT_EQ(decide(c.command, c.caller), c.expected) << c.command;
}

// The refused addresses each break some part of the rule: the scheme, the host, the user
// information or the port. Several contain the vendor's name in a misleading place, as a prefix of
// a longer host, as the user or inside the query, so a plain text search would let them in. The
// last two check input that does not parse.
TEST(Opener, ScopeAdmitsOnlyHttpsOnTheVendorHost) {
    const std::pair<std::string, bool> cases[] = {
        {"https://vendor.test/a", true},
        {"https://vendor.test/download/x.zip?v=1", true},
        {"https://vendor.test", true},
        {"http://vendor.test/a", false},
        {"https://vendor.test.evil.test/", false},
        {"https://vendor.test@evil.test/", false},
        {"https://user@vendor.test/", false},
        {"https://evil.test/?u=https://vendor.test/", false},
        {"https://vendor.test:8443/", false},
        {"mailto:someone@vendor.test", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(url_in_scope(url, "vendor.test"), ok) << url;
}

// A stand-in xdg-open on PATH records what it was asked to open.
class OpenerThroughBridge : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() / ("br-opener-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        m_record = m_dir / "opened";
        // The script appends its first argument and a newline, the mark recorded() waits for. The
        // temporary stream is closed at the end of this statement, so the script is complete
        // before anything runs it.
        std::ofstream(m_dir / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << m_record.string() << "'\n";
        // The file is created without the execute bit, which it needs to be started as a program.
        std::filesystem::permissions(m_dir / "xdg-open", std::filesystem::perms::owner_all);
        // Kept for TearDown(), because the environment belongs to the whole process and would
        // carry over into later tests.
        m_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (m_dir.string() + ":" + m_path).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", m_path.c_str(), 1);
        std::filesystem::remove_all(m_dir);
    }
    // Makes the call as the page would and waits for its answer. The callback refers to the local
    // promise, which lives until get() has returned.
    Reply open(Bridge& bridge, const std::string& url) {
        std::promise<Reply> p;
        bridge.call("plugin:opener|open_url", Json{{"url", url}}, kPage, [&](Reply r) { p.set_value(r); });
        return p.get_future().get();
    }
    // What the stand-in wrote, once it has written a whole line.
    std::string recorded() {
        // The reply comes when the opener has been started, not when it has written, so the file
        // is polled. Text without its final newline may be half written and is not accepted yet.
        std::string text;
        test::wait_until([&] {
            text = test::read_file(m_record);
            return !text.empty() && text.back() == '\n';
        });
        return text;
    }
    std::filesystem::path m_dir, m_record;
    std::string m_path;
};

// Goes the whole way from Bridge::call to a started process, so it shows that the scope check is
// applied there and not only that it works.
TEST_F(OpenerThroughBridge, OnlyScopedAddressesReachTheOpener) {
    App app;
    Dispatcher dispatcher;
    Bridge bridge(app, dispatcher, "vendor.test");
    for (const char* url :
         {"http://vendor.test/", "https://vendor.test.evil.test/", "https://vendor.test@evil.test/", "mailto:x@y"})
        EXPECT_FALSE(open(bridge, url).ok) << url;
    EXPECT_FALSE(std::filesystem::exists(m_record));
    // Whatever the address holds, it is one argument: no shell reads it.
    const std::string url = "https://vendor.test/a?x=1&y=;touch%20pwned";
    // The address has characters a shell would act on, "&" and ";". It must arrive whole, as one
    // line.
    EXPECT_TRUE(open(bridge, url).ok);
    EXPECT_EQ(recorded(), url + "\n");
}

// Tells the two failure texts apart: "not allowed" comes from decide(), "not found" from a call
// that passed it and met no handler.
TEST(Bridge, AnswersUnknownAndRefusedCallsWithTheShellTexts) {
    App app;
    Dispatcher dispatcher;
    // The only application command here, so other names without the plugin prefix are unknown to
    // this dispatcher.
    dispatcher.add("build_info", Runs::Sync, [](App&, const Args&) { return Json("ok"); });
    Bridge bridge(app, dispatcher, "vendor.test");
    auto call = [&](const std::string& name, const Caller& caller) {
        std::promise<Reply> p;
        bridge.call(name, Json::object(), caller, [&](Reply r) { p.set_value(r); });
        return p.get_future().get();
    };
    EXPECT_EQ(call("build_info", kPage).value, "ok");
    // Differs from the added command only in its capital letter: names are matched by case.
    EXPECT_EQ(call("Build_info", kPage).error, "Command Build_info not found");
    EXPECT_EQ(call("build_info", Caller{false, "main"}).error, "Command build_info not allowed by ACL");
    EXPECT_EQ(call("plugin:dialog|message", kPage).error, "Command plugin:dialog|message not allowed by ACL");
    EXPECT_EQ(call("plugin:window|minimize", kPage).error, "Command plugin:window|minimize not allowed by ACL");
    // In the table but without a branch in Bridge::plugin, so it is let through and then not
    // found.
    EXPECT_EQ(call("plugin:window|title", kPage).error, "Command plugin:window|title not found");
    // This and the next value come from the build's constants and must be changed together with
    // them.
    EXPECT_EQ(call("plugin:app|version", kPage).value, "0.1.31");
    EXPECT_EQ(call("plugin:app|identifier", kPage).value, "com.brindlemar.desktop");
}

}  // namespace
