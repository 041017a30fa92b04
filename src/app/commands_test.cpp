// The command table as the page meets it: names, argument texts, the
// settings commands on a real app directory, the host queries against a
// local HTTP server, and asynchronous commands that do not hold others up.
#include "account.hpp"
#include "bounded_json.hpp"
#include "dispatcher.hpp"
#include "supervisor.hpp"
#include "commands.hpp"
#include "peer.hpp"
#include "save_grants.hpp"
#include "settings.hpp"
#include "setup.hpp"
#include "bridge.hpp"
#include "stand_in_dialogs.hpp"
#include "app_test_support.hpp"

#include <httplib.h>

#include <condition_variable>
#include <future>
#include <numeric>
#include <set>
#include <thread>

namespace br {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The test of the table compares this list with the dispatcher's names element by element, so
// order matters as much as content. A new command goes in at its place in byte order:
// engine_source stands before engines_directory because an underscore sorts before a lower-case s.
const std::vector<std::string> kAllNames = {"account_sign_in",
                                            "account_sign_out",
                                            "account_state",
                                            "app_settings",
                                            "app_update",
                                            "build_info",
                                            "delete_match",
                                            "delete_position",
                                            "engine_request",
                                            "engine_source",
                                            "engines_directory",
                                            "fetch_engine_catalogue",
                                            "host_platform",
                                            "install_engine",
                                            "list_engines",
                                            "list_installed_engines",
                                            "list_matches",
                                            "list_positions",
                                            "load_match",
                                            "net_probe",
                                            "peer_disconnect",
                                            "peer_host",
                                            "peer_join",
                                            "peer_send",
                                            "remove_engine",
                                            "reset_bindings",
                                            "save_match",
                                            "save_position",
                                            "set_bindings",
                                            "set_dice_style",
                                            "set_engines_directory",
                                            "set_home_direction",
                                            "set_move_arrows",
                                            "set_muted_sounds",
                                            "set_sound_enabled",
                                            "set_ui_scale",
                                            "set_use_dev_engine_file",
                                            "use_default_engines_directory",
                                            "write_text_export"};

// Fixture for tests that call commands by name on a private home. No state is managed on
// app_handle at the start, so a test adds what its commands need with manage(), or leaves it out
// to see the missing-state text.
class Commands : public test::TempHome {
protected:
    void SetUp() override {
        // The home comes first: it points BR_APP_DIR at the fresh folder, and the commands called
        // later must find their settings file there.
        test::TempHome::SetUp();
        register_commands(d);
    }

    // Calls and waits for the one reply; fails the test on a second one.
    Reply call(const std::string& name, Json args = Json::object()) {
        // Shared, because the reply may come on another thread and the callback may outlive this
        // call. A second reply would make set_value throw, since a promise can be satisfied only
        // once.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        bool known =
            d.invoke(app_handle, name, std::move(args), [promise](Reply r) { promise->set_value(std::move(r)); });
        // For an unknown name invoke returns false and never calls back, so waiting on the future
        // here would block for good.
        if (!known) return Reply::failure("Command " + name + " not found");
        return future.get();
    }
    Json ok(const std::string& name, Json args = Json::object()) {
        Reply r = call(name, std::move(args));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failure the test carries on with whatever value the reply
        // holds.
        EXPECT_TRUE(r.ok) << name << ": " << r.error;
        return r.value;
    }
    // The mirror of ok(): a successful reply fails the test and prints the value it carried.
    std::string error(const std::string& name, Json args = Json::object()) {
        Reply r = call(name, std::move(args));
        EXPECT_FALSE(r.ok) << name << " answered " << r.value.dump();
        return r.error;
    }
    // Only names the path. Several tests rely on the file not existing until a setter has
    // succeeded.
    fs::path settings_file() const { return app / "settings.json"; }

    // Handlers are given a reference to this object. Being declared before the dispatcher, it is
    // destroyed after it.
    App app_handle;
    Dispatcher d;
};

// Lookup is exact: another case, a blank at either end or a mere prefix of a name finds nothing
// and calls no reply. Names starting with "plugin:" are not in this table; the export test reaches
// one through the Bridge instead.
TEST_F(Commands, TheTableHoldsExactlyTheThirtyNineNames) {
    EXPECT_EQ(kAllNames, d.names());
    App bare;
    for (const char* name : {"Build_info", "build_info ", " build_info", "build", "BUILD_INFO", "plugin:log|log"})
        EXPECT_FALSE(d.invoke(bare, name, Json::object(), [](Reply) { ADD_FAILURE() << "answered"; })) << name;
}

TEST_F(Commands, EveryNameReachesItsHandlerAndIsAnsweredOnce) {
    // With no states registered, each handler still answers: with its
    // argument text, the missing state's text, or its own reply.
    std::vector<std::pair<std::string, std::shared_ptr<std::atomic<int>>>> counted;
    for (const auto& name : kAllNames) {
        // One counter for each command, shared with its callback and kept until the end, so a
        // reply that arrives after the loop has moved on is still counted.
        auto replies = std::make_shared<std::atomic<int>>(0);
        auto first = std::make_shared<std::promise<Reply>>();
        App bare;
        // Only the first reply fulfils the promise. A later one merely raises the counter, so it
        // shows up as a failed expectation below instead of an exception on the thread that
        // delivered it.
        ASSERT_TRUE(d.invoke(bare, name, Json::object(), [replies, first](Reply r) {
            if ((*replies)++ == 0) first->set_value(std::move(r));
        })) << name;
        Reply r = first->get_future().get();
        EXPECT_NE("Command " + name + " not found", r.error);
        counted.emplace_back(name, replies);
    }
    // A second reply would follow its first; every later name has been
    // answered since.
    for (const auto& [name, replies] : counted) EXPECT_EQ(1, replies->load()) << name;
}

TEST_F(Commands, ArgumentAndStateTexts) {
    App bare;
    // Calls on an App with no states at all and returns just the error text, waiting for replies
    // that come from another thread.
    auto answer = [&](const std::string& name, Json args) {
        std::promise<Reply> p;
        d.invoke(bare, name, std::move(args), [&](Reply r) { p.set_value(std::move(r)); });
        return p.get_future().get().error;
    };
    EXPECT_EQ("invalid args `url` for command `net_probe`: command net_probe missing required key url",
              answer("net_probe", Json::object()));
    // The offending value is worded by describe_json_kind: an integer stands in backticks, a
    // string in its JSON quotes, and null is bare.
    EXPECT_EQ("invalid args `url` for command `net_probe`: invalid type: integer `5`, expected a string",
              answer("net_probe", {{"url", 5}}));
    EXPECT_EQ("invalid args `scale` for command `set_ui_scale`: invalid type: string \"1.5\", expected f32",
              answer("set_ui_scale", {{"scale", "1.5"}}));
    // A key that is present with null is a type error, not a missing key.
    EXPECT_EQ("invalid args `enabled` for command `set_sound_enabled`: invalid type: null, expected a boolean",
              answer("set_sound_enabled", {{"enabled", nullptr}}));
    EXPECT_EQ("invalid args `id` for command `install_engine`: command install_engine missing required key id",
              answer("install_engine", Json::object()));
    // With a valid line the call gets past its arguments and stops at the state nobody registered.
    EXPECT_EQ(
        "state not managed for field `state` on command `peer_send`. You must call `.manage()` before using "
        "this command",
        answer("peer_send", {{"line", "x"}}));
    EXPECT_EQ(
        "state not managed for field `account` on command `account_state`. You must call `.manage()` before "
        "using this command",
        answer("account_state", Json::object()));
    EXPECT_FALSE(fs::exists(settings_file())) << "no argument failure touches the file";
}

TEST_F(Commands, StandInsAnswerWhatTheyCanWithoutTheirSubsystem) {
    app_handle.manage(peer::PeerState::create());
    app_handle.manage(make_account({oidc_authority(), oidc_client_id()}));
    EXPECT_EQ("there is no player connected", error("peer_send", {{"line", "hello"}}));
    // No player is connected, yet the newline is what gets reported: the text of a message is
    // checked before the connection.
    EXPECT_EQ("a message must not contain a newline; the link frames on one", error("peer_send", {{"line", "a\nb"}}));
    // The limit is exclusive. These 65536 bytes are one too many, so the longest message that
    // passes the check has 65535.
    EXPECT_EQ("a message must be under 65536 bytes", error("peer_send", {{"line", std::string(65536, 'x')}}));
    // Several lines in one call are checked one by one, as a single line is.
    EXPECT_EQ("there is no player connected", error("peer_send", {{"lines", Json::array({"a", "b"})}}));
    // The first line is fine and the second is not, and the answer is about the second. The whole
    // list is checked before the connection is looked at, so a bad line stops the good ones ahead
    // of it too.
    EXPECT_EQ("a message must not contain a newline; the link frames on one",
              error("peer_send", {{"lines", Json::array({"a", "b\nc"})}}));
    // An element of the wrong type is reported under the key of the list, without its index.
    EXPECT_EQ("invalid args `lines` for command `peer_send`: invalid type: integer `5`, expected a string",
              error("peer_send", {{"lines", Json::array({"a", 5})}}));
    EXPECT_EQ(Json(), ok("peer_disconnect"));
    EXPECT_EQ(Json(), ok("account_state"));
    EXPECT_EQ(Json(), ok("account_sign_out"));
    // A whole number outside 0 to 65535 is an "invalid value", while a string holding a number is
    // an "invalid type": nothing is converted.
    EXPECT_EQ("invalid args `port` for command `peer_host`: invalid value: integer `70000`, expected u16",
              error("peer_host", {{"port", 70000}}));
    EXPECT_EQ("invalid args `port` for command `peer_host`: invalid type: string \"1\", expected u16",
              error("peer_host", {{"port", "1"}}));
    unsetenv("BR_OIDC_CLIENT_ID");
    EXPECT_EQ(
        "Cloud sign-in is not set up for this build yet. A developer can point it at a test client with "
        "BR_OIDC_CLIENT_ID.",
        error("account_sign_in"));
}

TEST_F(Commands, HostQueries) {
    Json info = ok("build_info");
    EXPECT_EQ(info, ok("build_info"));
    // The version is spelled out, so this line has to change together with the version the build
    // reports.
    EXPECT_EQ("0.1.31", info["version"]);
    EXPECT_TRUE(std::regex_match(info["commit"].get<std::string>(), std::regex("[0-9a-f]{7}"))) << info;
    // Checks the order of the keys as well: version comes before commit, which a map sorted by key
    // would turn round.
    EXPECT_EQ((std::vector<std::string>{"version", "commit"}),
              (std::vector<std::string>{info.begin().key(), std::next(info.begin()).key()}));
    EXPECT_EQ(Json("linux"), ok("host_platform"));
}

// A local server: /status/N answers N, /hop/N redirects N times before 200,
// /big sends a long body, /file redirects to a local file.
class NetProbe : public Commands {
protected:
    void SetUp() override {
        Commands::SetUp();
        // The probe honours proxy settings; these requests are local.
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(v);
        // The status comes from the URL, so a test can ask for whichever code it wants. The
        // pattern lets only digits through to stoi.
        server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("body", "text/plain");
        });
        // Counts down by redirecting to itself: /hop/2 leads to /hop/1, then /hop/0, which answers
        // 200. /hop/N therefore costs N redirects and N + 1 requests.
        server.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            int left = std::stoi(req.matches[1]);
            if (left == 0) {
                res.set_content("arrived", "text/plain");
                return;
            }
            res.set_redirect("/hop/" + std::to_string(left - 1));
        });
        // 50 << 20 is 52,428,800 bytes, a body large enough to make reading it a noticeable cost.
        server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(50 << 20, 'x'), "text/plain");
        });
        server.Get("/file",
                   [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
        server.Get("/accept", [](const httplib::Request& req, httplib::Response& res) {
            res.status = req.get_header_value("Accept") == "*/*" ? 204 : 406;
        });
        // Binding comes before the thread starts, so the port is known here; listen_after_bind
        // then blocks its thread until the server is stopped.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // A fatal failure in SetUp skips the test's body, but TearDown still runs and joins the
        // thread.
        ASSERT_TRUE(test::wait_until([&] { return server.is_running(); })) << "the probe's server did not start";
        base = "http://127.0.0.1:" + std::to_string(port);
    }
    void TearDown() override {
        // Stopping makes listen_after_bind return, without which the join would wait forever. The
        // join itself cannot be left out: destroying a joinable thread ends the program.
        server.stop();
        thread.join();
        Commands::TearDown();
    }
    // Goes through ok() even for addresses that fail, because net_probe reports a failed request
    // as a successful reply whose text starts with "err: ".
    std::string probe(const std::string& url) { return ok("net_probe", {{"url", url}}).get<std::string>(); }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string base;
};

TEST_F(NetProbe, AnswersWithTheStatusOfWhateverResponseArrives) {
    // The probe only asks whether a response arrives, so 404 and 503 are "ok" just like 200.
    EXPECT_EQ("ok: 404 Not Found", probe(base + "/status/404"));
    EXPECT_EQ("ok: 200 OK", probe(base + "/status/200"));
    EXPECT_EQ("ok: 503 Service Unavailable", probe(base + "/status/503"));
    EXPECT_EQ("ok: 299 <unknown status code>", probe(base + "/status/299"));
    EXPECT_EQ("ok: 204 No Content", probe(base + "/accept"));
    EXPECT_EQ("ok: 200 OK", probe(base + "/hop/10")) << "ten redirects are followed";
    EXPECT_EQ("ok: 200 OK", probe(base + "/big")) << "the body is not read";
}

TEST_F(NetProbe, EveryFailureIsAnErrText) {
    struct Case {
        std::string url, kind;
    };
    // Each case pairs an address with the kind of failure expected. /hop/11 needs one redirect
    // more than the ten that are followed; /file is a good address whose redirect leads to a
    // scheme the probe refuses; the bare host and port lacks a scheme.
    for (const Case& c :
         {Case{base + "/hop/11", "error following redirect"}, Case{"file:///etc/passwd", "builder error"},
          Case{"ftp://127.0.0.1/", "builder error"}, Case{base + "/file", "builder error"},
          Case{"not a url", "builder error"}, Case{"127.0.0.1:" + std::to_string(port), "builder error"},
          Case{"http://127.0.0.1:1/", "error sending request"}}) {
        std::string reply = probe(c.url);
        // rfind with position 0 tests for a prefix, which leaves the detail after the last colon
        // free to vary. The URL in the text is the one that was asked for, even when the failure
        // came later in a chain of redirects.
        EXPECT_EQ(0u, reply.rfind("err: " + c.kind + " for url (" + c.url + "): ", 0)) << reply;
    }
}

// --- settings commands on a real app directory --------------------------------

TEST_F(Commands, AFreshDirectoryGetsTheDefaultFileByteForByte) {
    // True is already the default, so this call changes nothing and still writes the file, with
    // every field in it.
    Json reply = ok("set_sound_enabled", {{"enabled", true}});
    EXPECT_EQ(read_file(settings_file()), render_settings(AppSettings{}));
    // The comparison above would follow any change in render_settings; this literal does not. It
    // fixes the order of fields, the two-space indent, the scale written as 1.0 and the absence of
    // a newline at the end.
    EXPECT_EQ(
        "{\n  \"use_dev_engine_file\": true,\n  \"engines_dir\": null,\n  \"sound_enabled\": true,\n"
        "  \"muted_sounds\": [],\n  \"ui_scale\": 1.0,\n  \"dice_style\": \"Numbers\",\n"
        "  \"show_move_arrows\": true,\n  \"home_direction\": \"right\",\n  \"bindings\": null\n}",
        read_file(settings_file()));
    EXPECT_EQ(AppSettings{}.to_json(), reply);
    EXPECT_EQ(reply, ok("app_settings"));
}

TEST_F(Commands, AppSettingsOnlyReads) {
    EXPECT_EQ(AppSettings{}.to_json(), ok("app_settings"));
    // Reading the settings of a fresh directory answers the defaults without creating the file.
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(Commands, UiScaleIsBroughtIntoRange) {
    // Pairs of the number given and the text stored. Values are held between 0.8 and 2.0, whole
    // numbers gain a decimal point, and 0.8000001, just inside the range, is kept as it is. 1e40
    // is beyond what a 32-bit float can hold and still ends at 2.0.
    const std::pair<Json, std::string> table[] = {
        {0.5, "0.8"},   {2.5, "2.0"}, {1, "1.0"},  {0.8, "0.8"},   {2, "2.0"},    {1.1, "1.1"},
        {1.25, "1.25"}, {0, "0.8"},   {-3, "0.8"}, {-1e40, "0.8"}, {1e40, "2.0"}, {0.8000001, "0.8000001"}};
    for (const auto& [given, stored] : table) {
        Json reply = ok("set_ui_scale", {{"scale", given}});
        // The comma and newline close the match, so a stored 0.8000001 could not pass for 0.8.
        EXPECT_NE(std::string::npos, read_file(settings_file()).find("\"ui_scale\": " + stored + ",\n")) << given;
        EXPECT_EQ(stored, reply["ui_scale"].dump()) << given;
    }
}

TEST_F(Commands, RejectedValuesTouchNoFile) {
    // Choices are matched exactly, so a capital letter or a leading blank is enough to be refused.
    // The message quotes the value as a JSON string, with quotes, backslashes and newlines
    // escaped.
    EXPECT_EQ("\"Left\" is not a play direction (right, left)", error("set_home_direction", {{"home", "Left"}}));
    EXPECT_EQ("\" right\" is not a play direction (right, left)", error("set_home_direction", {{"home", " right"}}));
    EXPECT_EQ("\"pi\\\"ps\\\\\\n\" is not a die-face style (Numbers, Pips)",
              error("set_dice_style", {{"style", "pi\"ps\\\n"}}));
    EXPECT_EQ("\"pips\" is not a die-face style (Numbers, Pips)", error("set_dice_style", {{"style", "pips"}}));
    // Null is refused like the other kinds that are not objects; going back to no bindings is what
    // reset_bindings is for.
    for (Json bad : {Json(), Json::array(), Json("x"), Json(1), Json(false)})
        EXPECT_EQ("the binding settings must be a JSON object", error("set_bindings", {{"bindings", bad}}));
    // Any successful setter would have created the file, so its absence shows that values are
    // checked before anything is written.
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(Commands, EachSetterChangesItsOwnField) {
    ok("set_home_direction", {{"home", "left"}});
    ok("set_dice_style", {{"style", "Pips"}});
    ok("set_move_arrows", {{"show", false}});
    // The repeated entry is deliberate: the list is stored as given, with duplicates and order
    // kept.
    ok("set_muted_sounds", {{"muted", {"roll", "roll", "cube"}}});
    ok("set_bindings", {{"bindings", {{"custom", Json::array()}, {"activeId", "classic"}}}});
    // Only the last reply is examined. Each setter reads the file, changes its own field and
    // writes it all back, so this reply must still carry the five earlier changes. The unknown key
    // "extra" is ignored.
    Json reply = ok("set_sound_enabled", {{"enabled", false}, {"extra", "ignored"}});
    // The keys inside bindings come back sorted: custom was given first, yet activeId leads.
    EXPECT_EQ(
        R"({"use_dev_engine_file":true,"engines_dir":null,"sound_enabled":false,"muted_sounds":["roll","roll","cube"],)"
        R"("ui_scale":1.0,"dice_style":"Pips","show_move_arrows":false,"home_direction":"left",)"
        R"("bindings":{"activeId":"classic","custom":[]}})",
        reply.dump());
    EXPECT_EQ(reply, ok("app_settings"));
    ok("set_muted_sounds", {{"muted", Json::array()}});
    ok("set_bindings", {{"bindings", Json::object()}});
    EXPECT_NE(std::string::npos, read_file(settings_file()).find("  \"muted_sounds\": [],\n"));
    // An empty object is stored as {} and stays distinct from null. Bindings is the last field, so
    // the closing brace follows without a comma.
    EXPECT_NE(std::string::npos, read_file(settings_file()).find("  \"bindings\": {}\n}"));
    EXPECT_EQ(Json(), ok("reset_bindings")["bindings"]);
    // With the file gone the bindings are already null, so this reset has nothing to change.
    fs::remove(settings_file());
    EXPECT_EQ(Json(), ok("reset_bindings")["bindings"]) << "an absent binding is still written";
    EXPECT_TRUE(fs::exists(settings_file()));
}

TEST_F(Commands, ASetterOverADamagedFileKeepsOnlyItsOwnChange) {
    // One field is valid and the other is not. The null makes the whole file invalid, so the valid
    // "Pips" is dropped too and the setter starts from the defaults.
    write_file(settings_file(), R"({"dice_style":"Pips","sound_enabled":null})");
    test::LogWatch log;
    // Discards what was logged so far, so that the take below holds only the records of the
    // setter.
    log.take();
    Json reply = ok("set_move_arrows", {{"show", false}});
    AppSettings expected;
    expected.show_move_arrows = false;
    EXPECT_EQ(expected.to_json(), reply);
    EXPECT_EQ(render_settings(expected), read_file(settings_file()));
    std::string records = log.take();
    EXPECT_NE(std::string::npos, records.find("[ERROR] settings: " + settings_file().string() + " is invalid: "))
        << records;
}

// What a setter writes, the next load reads back: nothing deeper than the
// reader's limit, and nothing that would make the file large to read.
TEST_F(Commands, SettersStoreOnlyWhatTheNextLoadReadsBack) {
    // Builds exactly that many objects, one inside the other: nested(1) is {} and nested(3) is
    // {"k":{"k":{}}}.
    auto nested = [](int levels) {
        Json v = Json::object();
        for (int i = 1; i < levels; ++i) v = Json{{"k", v}};
        return v;
    };
    // The settings object around the bindings uses up one level of the reader's limit, which
    // leaves the bindings one fewer. The same sum gives the 127 in the error text below.
    Json deepest = nested(kMaxJsonDepth - 1);
    EXPECT_EQ(deepest, ok("set_bindings", {{"bindings", deepest}})["bindings"]);
    EXPECT_EQ(deepest, load_settings(app_handle).bindings) << "the deepest accepted value reads back";
    // The last accepted file. Each refused call below must leave it byte for byte as it is.
    const std::string kept = read_file(settings_file());

    // 2000 numbers inside a hundred nested arrays take about 9 KB when written compactly. In the
    // file each number gets a line of its own with two spaces per level, over 200 spaces each,
    // which makes more than 400 KB. The size must therefore be measured on the indented text.
    Json wide_and_deep = Json::array();
    for (int i = 0; i < 2000; ++i) wide_and_deep.push_back(i);
    for (int i = 0; i < 100; ++i) wide_and_deep = Json::array({wide_and_deep});
    struct Case {
        const char* name;
        const char* command;
        Json args;
        std::string error;
    };
    // Only the start of the message is matched, so the rest of its wording is not fixed here.
    const std::string too_large = "a settings file may hold";
    for (const Case& c : {
             Case{"one level too deep",
                  "set_bindings",
                  {{"bindings", nested(kMaxJsonDepth)}},
                  "the binding settings nest deeper than 127 levels"},
             Case{"far too deep",
                  "set_bindings",
                  {{"bindings", nested(10000)}},
                  "the binding settings nest deeper than 127 levels"},
             Case{"a long text", "set_bindings", {{"bindings", {{"k", std::string(300 * 1024, 'x')}}}}, too_large},
             Case{"small, but large once indented", "set_bindings", {{"bindings", {{"k", wide_and_deep}}}}, too_large},
             Case{"a long list of sounds",
                  "set_muted_sounds",
                  {{"muted", Json::array({std::string(200 * 1024, 'a'), std::string(100 * 1024, 'b')})}},
                  too_large},
         }) {
        std::string e = error(c.command, c.args);
        EXPECT_NE(std::string::npos, e.find(c.error)) << c.name << ": " << e;
        // Compared inside EXPECT_TRUE, so a mismatch prints the case's name and not two whole
        // files.
        EXPECT_TRUE(kept == read_file(settings_file())) << c.name << ": the file is untouched";
    }
}

TEST_F(Commands, AFailedWriteIsTheAnswer) {
    // A directory in the file's place makes the write fail for every user, root included, which
    // taking away permissions would not.
    fs::create_directories(settings_file());
    EXPECT_EQ("cannot write " + settings_file().string() + ": Is a directory (os error 21)",
              error("set_sound_enabled", {{"enabled", false}}));
}

TEST_F(Commands, ConcurrentSettersLoseNoChange) {
    // Each thread flips its own field many times; the last write of each
    // must survive the other's read-change-writes.
    std::thread a([&] {
        // The last round has i = 199, which is odd, so each thread finishes by writing true. Had
        // one setter read the file before the other's last write and stored its copy after it,
        // that field would fall back to false.
        for (int i = 0; i < 200; ++i) ok("set_sound_enabled", {{"enabled", i % 2 == 1}});
    });
    std::thread b([&] {
        for (int i = 0; i < 200; ++i) ok("set_move_arrows", {{"show", i % 2 == 1}});
    });
    a.join();
    b.join();
    Json s = ok("app_settings");
    EXPECT_EQ(true, s["sound_enabled"]);
    EXPECT_EQ(true, s["show_move_arrows"]);
}

// --- exports ------------------------------------------------------------------

// Through the bridge, as the page calls it: the stand-in save dialog answers
// a path in its folder, and only such a path is written, once.
TEST_F(Commands, WriteTextExportWritesOnlyWhereTheSaveDialogAnswered) {
    fs::path chosen_dir = root / "chosen";
    // A directory with an export's name, for the case further down where the chosen path cannot be
    // written.
    fs::create_directories(chosen_dir / "folder.mat");
    app_handle.manage(std::make_shared<SaveGrants>());
    shell::Bridge bridge(app_handle, d, "brindlemar.app");
    bridge.set_dialogs(std::make_shared<shell::StandInDialogs>(chosen_dir));
    // The same waiting call as the fixture's, but made through a bridge as the main window,
    // because the dialog command is answered there and not by the command table.
    auto through = [&](shell::Bridge& b, const std::string& name, Json args) {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        b.call(name, args, shell::Caller{true, shell::kMainWindow},
               [promise](Reply r) { promise->set_value(std::move(r)); });
        return future.get();
    };
    // Answers the path the dialog chose, or null if it was cancelled. A chosen path may then be
    // written once.
    auto choose = [&](const std::string& name) {
        Reply r = through(bridge, "plugin:dialog|save", {{"options", {{"defaultPath", name}}}});
        EXPECT_TRUE(r.ok) << r.error;
        return r.value;
    };
    auto write = [&](const Json& path, const std::string& contents) {
        return through(bridge, "write_text_export", {{"path", path}, {"contents", contents}});
    };

    // A grant belongs to the handle whose dialog answered: another handle in
    // the same process (a second window's, a later test's) cannot use it.
    {
        // This handle has its own, empty SaveGrants, so the refusal comes from the missing grant
        // and not from a missing state.
        App other;
        other.manage(std::make_shared<SaveGrants>());
        shell::Bridge other_bridge(other, d, "brindlemar.app");
        Json granted = choose("elsewhere.mat");
        EXPECT_EQ("could not write " + granted.get<std::string>() + ": the path was not chosen in the save dialog",
                  through(other_bridge, "write_text_export", {{"path", granted}, {"contents", "x"}}).error);
        // The refused attempt through the other handle did not use up the grant.
        EXPECT_TRUE(write(granted, "x").ok);
    }

    fs::path target = chosen_dir / "match.mat";
    // Longer than the text written next, so a write that failed to cut the file short would leave
    // a tail behind.
    write_file(target, "an older and much longer text");
    // Only the file name of the suggestion is used: the folders in front of it are dropped and the
    // answer lies in the dialog's own folder.
    Json path = choose("../elsewhere/match.mat");
    EXPECT_EQ(target.string(), path);
    EXPECT_TRUE(write(path, "1 point match\r\né\n").ok);
    // The contents go out as the bytes they are: the line ending is not converted and the accented
    // letter stays UTF-8.
    EXPECT_EQ("1 point match\r\né\n", read_file(target));

    // The first write used up the grant, so the same path is refused until the dialog answers it
    // again.
    Reply again = write(path, "twice");
    EXPECT_EQ("could not write " + target.string() + ": the path was not chosen in the save dialog", again.error);
    fs::path other = root / "other.mat";
    EXPECT_EQ("could not write " + other.string() + ": the path was not chosen in the save dialog",
              write(other.string(), "x").error);
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ("1 point match\r\né\n", read_file(target));

    // A path of nothing but blanks has its own message and is not treated as a path without a
    // grant.
    EXPECT_EQ("no file was chosen", write(" \t ", "x").error);
    // The dialog grants this path although it is a directory, so the write is attempted and the
    // system's own error comes back.
    Json folder = choose("folder.mat");
    EXPECT_EQ("could not write " + folder.get<std::string>() + ": Is a directory (os error 21)",
              write(folder, "x").error);

    // The marker file makes the next dialog answer as if cancelled. It is removed in the process,
    // so it counts for one dialog only.
    test::write_file(chosen_dir / shell::StandInDialogs::kCancelMarker, "");
    EXPECT_EQ(Json(), choose("match.mat"));
    EXPECT_FALSE(fs::exists(chosen_dir / shell::StandInDialogs::kCancelMarker));
    // A cancelled dialog grants nothing, not even the path it was offered as a default.
    EXPECT_FALSE(write(target.string(), "x").ok);
}

TEST_F(Commands, WriteTextExportReportsTheSystemsError) {
    fs::path missing = root / "no/such/folder.mat";
    EXPECT_EQ(
        "state not managed for field `grants` on command `write_text_export`. You must call `.manage()` "
        "before using this command",
        error("write_text_export", {{"path", missing.string()}, {"contents", "x"}}));
    auto grants = std::make_shared<SaveGrants>();
    app_handle.manage(grants);
    // Granted directly, without a dialog, so that the call gets as far as opening the file.
    grants->grant(missing.string());
    EXPECT_EQ("could not write " + missing.string() + ": No such file or directory (os error 2)",
              error("write_text_export", {{"path", missing.string()}, {"contents", "x"}}));
    // The export does not create missing parent folders.
    EXPECT_FALSE(fs::exists(root / "no"));
}

// --- the dispatcher's threads -------------------------------------------------

TEST(Dispatcher, AsyncCallsNeverWaitForEachOtherOrHoldUpSyncOnes) {
    Dispatcher d;
    register_host_queries(d);
    std::mutex m;
    std::condition_variable cv;
    int waiting = 0;
    bool release = false;
    // Each call counts itself in and then sleeps until released. Waiting gives up the mutex, so
    // all the calls can be inside the handler together.
    d.add("slow", Runs::Async, [&](App&, const Args&) -> Json {
        std::unique_lock lock(m);
        ++waiting;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return "done";
    });
    App app;
    constexpr int kCalls = 100;  // far more than any fixed pool would have
    std::atomic<int> answered{0};
    for (int i = 0; i < kCalls; ++i)
        ASSERT_TRUE(d.invoke(app, "slow", Json::object(), [&](Reply r) {
            EXPECT_EQ(Json("done"), r.value);
            ++answered;
        }));
    {
        std::unique_lock lock(m);
        // All hundred calls must be inside the handler at the same moment. If some had to queue
        // for a thread, the count would stop short of kCalls and the deadline would pass.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return waiting == kCalls; }))
            << "only " << waiting << " calls ran at once";
    }
    bool got = false;
    // A plain bool without a lock is enough, because a synchronous command replies on this thread
    // before invoke returns. The hundred slow calls are still blocked at this point.
    d.invoke(app, "build_info", Json::object(), [&](Reply r) { got = r.ok; });
    EXPECT_TRUE(got) << "a synchronous command has answered when invoke returns";
    {
        // Changed under the mutex, so no handler can test the flag, miss the change and then go to
        // sleep after the notification.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // Being released does not mean having replied, so the count is given time to catch up. The
    // check that follows reports the number reached if it never does.
    test::wait_until([&] { return answered == kCalls; });
    EXPECT_EQ(kCalls, answered.load());
}

TEST(Dispatcher, OrderedCallsRunOneAtATimeInCallOrderOffTheCallersThread) {
    Dispatcher d;
    std::mutex m;
    std::condition_variable cv;
    bool first_running = false, release = false;
    std::vector<int> ran;
    std::set<std::thread::id> threads;
    // Every call notes its number and its thread; from these two records the test later reads
    // order, overlap and the thread used.
    d.add("step", Runs::Ordered, [&](App&, const Args& a) -> Json {
        const int n = static_cast<int>(a.arg<double>("n").value());
        std::unique_lock lock(m);
        threads.insert(std::this_thread::get_id());
        // Call 0 stays in the handler while the others are queued. Its wait releases the mutex, so
        // a call that ran beside it could get in and add its number to ran.
        if (n == 0) {
            first_running = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
        ran.push_back(n);
        return n;
    });
    App app;
    constexpr int kCalls = 20;
    std::vector<int> answered;
    // Separate from the handler's mutex: it guards the list of replies, which are delivered off
    // this thread while this thread reads the list.
    std::mutex answered_lock;
    for (int i = 0; i < kCalls; ++i)
        ASSERT_TRUE(d.invoke(app, "step", {{"n", i}}, [&](Reply r) {
            std::lock_guard lock(answered_lock);
            answered.push_back(r.value.get<int>());
        }));
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return first_running; }));
        // Call 0 adds its number only after the release, so any entry here would belong to a call
        // that overtook it.
        EXPECT_EQ(std::vector<int>{}, ran) << "nothing ran beside or before the first call";
        release = true;
    }
    cv.notify_all();
    test::wait_until([&] {
        std::lock_guard lock(answered_lock);
        return answered.size() == kCalls;
    });
    std::vector<int> in_order(kCalls);
    std::iota(in_order.begin(), in_order.end(), 0);
    // The replies are in, but ran and threads are still read under the mutex the handler writes
    // them with.
    std::lock_guard lock(m);
    EXPECT_EQ(in_order, ran);
    EXPECT_EQ(in_order, answered);
    // One thread served all twenty calls, and as the next line shows, it is not the one that made
    // them.
    EXPECT_EQ(1u, threads.size());
    EXPECT_FALSE(threads.count(std::this_thread::get_id()));
}

// The window's message handler hands each call to the bridge on the GTK main
// thread and returns; this test's thread plays that part. A probe of an
// address that does not answer must leave it free for the page's other calls.
TEST_F(Commands, ASlowProbeAndTheStoreCommandsLeaveTheWindowsThreadFree) {
    // A proxy from the environment would take the request away from the local server.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    httplib::Server server;
    std::mutex m;
    std::condition_variable cv;
    bool probed = false, release = false;
    server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        // Holds the response back until the test releases it. The mutex is free during the wait,
        // so the test can look at probed and set release.
        std::unique_lock lock(m);
        probed = true;
        cv.notify_all();
        // The deadline only keeps a broken build from hanging the suite.
        cv.wait_for(lock, std::chrono::seconds(15), [&] { return release; });
        res.set_content("late", "text/plain");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    ASSERT_TRUE(test::wait_until([&] { return server.is_running(); })) << "the probe's server did not start";

    shell::Bridge bridge(app_handle, d, BR_VENDOR_HOST);
    const shell::Caller window{true, shell::kMainWindow};
    std::promise<Reply> probe, store;
    std::promise<std::thread::id> store_thread;
    auto answer = probe.get_future();
    bridge.call("net_probe", {{"url", "http://127.0.0.1:" + std::to_string(port) + "/slow"}}, window,
                [&](Reply r) { probe.set_value(std::move(r)); });
    // A wait of zero seconds only polls. The server has not been released, so the reply cannot be
    // there yet, and getting here at all shows that call() did not wait for it.
    EXPECT_EQ(std::future_status::timeout, answer.wait_for(std::chrono::seconds(0)))
        << "the call returned only once the probe had its answer";
    {
        std::unique_lock lock(m);
        // From here on the request is known to be in the server's hands, so the calls below do
        // overlap a running probe.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return probed; }));
    }
    Reply info;
    bridge.call("build_info", Json::object(), window, [&](Reply r) { info = std::move(r); });
    EXPECT_TRUE(info.ok) << "a synchronous command answers at once meanwhile";
    bridge.call("list_matches", Json::object(), window, [&](Reply r) {
        // Taken inside the reply, so it names the thread the command was answered on.
        store_thread.set_value(std::this_thread::get_id());
        store.set_value(std::move(r));
    });
    EXPECT_NE(std::this_thread::get_id(), store_thread.get_future().get()) << "the store's commands run elsewhere";
    EXPECT_EQ(
        "state not managed for field `store` on command `list_matches`. You must call `.manage()` before "
        "using this command",
        store.get_future().get().error)
        << "and keep their texts";
    // Still unanswered, which proves that both calls above finished during the probe and not after
    // it.
    EXPECT_EQ(std::future_status::timeout, answer.wait_for(std::chrono::seconds(0)));
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(Json("ok: 200 OK"), answer.get().value);
    server.stop();
    serving.join();
}

// --- setup ----------------------------------------------------------------------

TEST(Setup, OidcAuthority) {
    // Joined by the compiler, so BR_VENDOR_HOST has to be a string literal.
    const std::string builtin = "https://login." BR_VENDOR_HOST;
    // A variable that is empty or holds only white space counts as not set.
    for (const char* blank : {"", "   ", "\t\n"}) {
        setenv("BR_OIDC_AUTHORITY", blank, 1);
        EXPECT_EQ(builtin, oidc_authority()) << "'" << blank << "'";
    }
    // A lone 0xff byte is not valid UTF-8, and the built-in address is used instead.
    setenv("BR_OIDC_AUTHORITY", "\xff", 1);
    EXPECT_EQ(builtin, oidc_authority());
    // White space is only looked at to tell whether the value is blank; a value that is kept keeps
    // its blanks too.
    setenv("BR_OIDC_AUTHORITY", " https://a ", 1);
    EXPECT_EQ(" https://a ", oidc_authority());
    unsetenv("BR_OIDC_AUTHORITY");
    EXPECT_EQ(builtin, oidc_authority());
    setenv("BR_OIDC_CLIENT_ID", " 123 ", 1);
    EXPECT_EQ(" 123 ", oidc_client_id());
    unsetenv("BR_OIDC_CLIENT_ID");
}

// Only the private home, without the command table: setup is tested on an App of its own.
class SetupTest : public test::TempHome {};

TEST_F(SetupTest, AnUnusableAppDirectoryFailsSetupBeforeAnyStateExists) {
    write_file(root / "file", "");
    // The path leads through a regular file, so creating the directory fails with "Not a
    // directory" whatever the user's rights.
    setenv("BR_APP_DIR", (root / "file/x").c_str(), 1);
    App app;
    ::testing::internal::CaptureStderr();
    auto setup = app_setup(app);
    std::string stderr_text = ::testing::internal::GetCapturedStderr();
    const std::string why = "cannot create " + (root / "file/x").string() + ": Not a directory (os error 20)";
    ASSERT_FALSE(setup);
    EXPECT_EQ(why, setup.error().message);
    // There is no log file to write to yet, so the reason also goes to standard error, in the same
    // words as the returned error.
    EXPECT_EQ("no directory for the log file: " + why + "\n", stderr_text);
    // Setup stops at the directory and registers none of these states, so a caller that gets an
    // error has no half-built application to take down.
    EXPECT_FALSE(app.find<Supervisor>());
    EXPECT_FALSE(app.find<peer::PeerState>());
    EXPECT_FALSE(app.find<Account>());
}

}  // namespace
}  // namespace br
