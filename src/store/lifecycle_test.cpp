// Starting and ending the store: first and later starts, a store that
// cannot open, a socket path too long for Linux, and a host that is killed.
#include "store_test_documents.hpp"
#include "pg_cluster.hpp"
#include "schema_install.hpp"
#include "store_test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <fstream>
#include <iostream>
#include <thread>

namespace fs = std::filesystem;

// The helper process of the kill test: saves matches one after another and
// prints each id once its save has been answered.
int br_store_helper_main() {
    auto failed = [](const br::Error& e) {
        std::cerr << e.message << std::endl;
        return 1;
    };
    try {
        auto opened = br::Store::try_open(std::getenv("BR_STORE_TEST_HELPER"));
        if (!opened) return failed(opened.error());
        auto store = opened.value();
        if (std::getenv("BR_STORE_TEST_OPEN_ONLY")) {
            auto ready = store->execute("SELECT 'ready' AS r", br::Json::array());
            if (!ready) return failed(ready.error());
            std::cout << ready.value()[0]["r"].get<std::string>() << std::endl;
            return 0;
        }
        for (unsigned i = 0;; ++i) {
            std::string id = br::test::match_uuid(5000 + i);
            auto saved =
                store->execute("SELECT match_save($1::jsonb)", br::Json::array({br::test::full_document(id).dump()}));
            if (!saved) return failed(saved.error());
            std::cout << id << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

namespace br::test {
namespace {

// Starts the helper process saving matches into `app`: its pid, and the read
// end of its output in `out`.
pid_t start_saving_helper(const fs::path& app, int& out) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], 1);
        ::close(ends[0]);
        setenv("BR_STORE_TEST_HELPER", app.c_str(), 1);
        execl("/proc/self/exe", "store_helper", nullptr);
        _exit(127);
    }
    ::close(ends[1]);
    out = ends[0];
    return child;
}

TEST(StoreStart, FirstStartInstallsLaterStartsRunNoStatement) {
    fs::path app = temp_dir("first");
    fs::create_directory(app / "matches.db");
    std::ofstream(app / "matches.db" / "keep") << "old";
    const std::string version = schema_version(builtin_schema());
    {
        LogWatch log;
        auto store = must(Store::try_open(app));
        EXPECT_EQ(read_file(app / "store" / "schema.sha256"), version);
        EXPECT_EQ(log.count("local store: schema " + version.substr(0, 12) + " applied"), 1);
        EXPECT_EQ(log.count((app / "matches.db").string() + " is the previous SQLite archive and is no longer read."),
                  1);
        EXPECT_EQ(must(store->execute("SELECT count(*) AS n FROM evaluation_engine", Json::array())),
                  Json::parse(R"([{"n":12}])"));
    }
    // A version with white space around it is current: the start sends nothing.
    std::ofstream(app / "store" / "schema.sha256") << version << "\n  ";
    long before = PgCluster::statements_sent;
    LogWatch log;
    long pid = -1;
    {
        auto store = must(Store::try_open(app));
        EXPECT_EQ(PgCluster::statements_sent, before);
        pid = server_pid(app);
        EXPECT_TRUE(process_alive(pid));
    }
    EXPECT_EQ(log.count("applied"), 0);
    EXPECT_FALSE(process_alive(pid));  // the handle's end stops the server
    EXPECT_EQ(read_file(app / "matches.db" / "keep"), "old");
}

TEST(StoreStart, AStoreFolderThatIsAFileFailsTheOpen) {
    fs::path app = temp_dir("file");
    std::ofstream(app / "store") << "not a folder";
    EXPECT_EQ(error_of(Store::try_open(app)), "cannot open the local store at " + (app / "store").string() + ": " +
                                                  (app / "store").string() + " exists and is not a folder");
}

TEST(StoreStart, ASocketPathTooLongForLinuxMovesToAShortPrivateFolder) {
    const fs::path& from = template_app_dir();
    fs::path app = temp_dir("long") / std::string(60, 'd') / std::string(40, 'e');
    fs::create_directories(app);
    ASSERT_EQ(std::system(("cp -a '" + (from / "store").string() + "' '" + app.string() + "/'").c_str()), 0);
    std::string socket_dir;
    {
        auto store = must(Store::try_open(app));
        socket_dir =
            must(store->execute("SELECT current_setting('unix_socket_directories') AS d", Json::array()))[0]["d"];
        EXPECT_EQ(socket_dir.rfind("/tmp/brstore-", 0), 0u) << socket_dir;
        EXPECT_LE(socket_dir.size() + 17, 107u);
        EXPECT_TRUE(fs::exists(fs::path(socket_dir) / ".s.PGSQL.5432"));
    }
    EXPECT_FALSE(fs::exists(socket_dir));
}

TEST(StoreStart, HostKilledDuringSavesLeavesNoServerAndLosesNoAnsweredSave) {
    fs::path app = copy_app_dir(template_app_dir(), "kill");
    int out = -1;
    pid_t child = start_saving_helper(app, out);
    ASSERT_GT(child, 0);
    std::vector<std::string> answered;
    std::string pending;
    char buf[4096];
    while (answered.size() < 25) {
        ssize_t n = read(out, buf, sizeof buf);
        ASSERT_GT(n, 0) << "the helper ended early";
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            answered.push_back(pending.substr(0, nl));
    }
    long server = server_pid(app);
    ASSERT_TRUE(process_alive(server));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ::close(out);
    // The server notices its parent has gone and stops.
    EXPECT_TRUE(wait_until([&] { return !process_alive(server); }));

    auto store = must(Store::try_open(app));
    for (const auto& id : answered)
        EXPECT_TRUE(must(store->query_json("SELECT match_load($1)", Json::array({id})))) << id << " was lost";
}

// A restart right after a crash: the killed host's server has been told to
// quit but is still going down (held here with SIGSTOP), and must be waited
// for, not met with a second server that finds the folder locked.
TEST(StoreStart, AStartAfterAKilledHostWaitsForItsServerToStop) {
    fs::path app = copy_app_dir(template_app_dir(), "linger");
    int out = -1;
    pid_t child = start_saving_helper(app, out);
    ASSERT_GT(child, 0);
    std::string answered;
    char buf[4096];
    while (answered.find('\n') == std::string::npos) {
        ssize_t n = read(out, buf, sizeof buf);
        ASSERT_GT(n, 0) << "the helper ended early";
        answered.append(buf, static_cast<std::size_t>(n));
    }
    answered.resize(answered.find('\n'));
    long server = server_pid(app);
    ASSERT_TRUE(process_alive(server));
    kill(static_cast<pid_t>(server), SIGSTOP);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ::close(out);

    const fs::path data = app / "store" / "pgdata";
    const fs::path postgres = must(server_identity()).runtime / "bin" / "postgres";
    EXPECT_FALSE(wait_for_leftover_server(data, postgres, std::chrono::steady_clock::now()))
        << "the stopped server counts as still running";

    // The leftover goes on a little after the new start began.
    std::thread resume([server] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(static_cast<pid_t>(server), SIGCONT);
    });
    auto store = Store::try_open(app);
    resume.join();
    EXPECT_TRUE(store.ok()) << store.error().message;
    EXPECT_FALSE(process_alive(server));
    if (store) {
        EXPECT_TRUE(must(store.value()->query_json("SELECT match_load($1)", Json::array({answered}))));
    }
}

// After a power loss the lock file names a pid that another process of the
// server's account may hold by now; no process of the cluster runs, so the
// file is stale and the start goes on with the data kept.
TEST(StoreStart, AStaleLockFileNamingALiveUnrelatedProcessIsSetAside) {
    fs::path app = copy_app_dir(template_app_dir(), "stale");
    const fs::path data = app / "store" / "pgdata";
    const std::string id = match_uuid(6000);
    std::string lock;
    {
        auto store = must(Store::try_open(app));
        must(store->execute("SELECT match_save($1::jsonb)", Json::array({full_document(id).dump()})));
        lock = read_file(data / "postmaster.pid");
    }
    ASSERT_FALSE(fs::exists(data / "postmaster.pid"));
    const ServerIdentity account = must(server_identity());
    pid_t other = fork();
    if (other == 0) {
        if (geteuid() == 0 && (setresgid(account.gid, account.gid, account.gid) != 0 ||
                               setresuid(account.uid, account.uid, account.uid) != 0))
            _exit(1);
        pause();
        _exit(0);
    }
    ASSERT_GT(other, 0);
    ASSERT_TRUE(wait_until([&] {
        struct stat st {};
        return stat(("/proc/" + std::to_string(other)).c_str(), &st) == 0 && st.st_uid == account.uid;
    }));
    std::ofstream(data / "postmaster.pid") << other << lock.substr(lock.find('\n'));
    EXPECT_TRUE(wait_for_leftover_server(data, account.runtime / "bin" / "postgres", std::chrono::steady_clock::now()))
        << "another program passes for the server";
    if (auto store = Store::try_open(app); store.ok())
        EXPECT_TRUE(must(store.value()->query_json("SELECT match_load($1)", Json::array({id}))));
    else
        ADD_FAILURE() << store.error().message;
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

// A cluster made afresh (its folder lost, the version file kept) gets the
// schema: the kept file speaks of the cluster it replaced.
TEST(StoreStart, ARecreatedClusterGetsTheSchemaDespiteAKeptVersionFile) {
    fs::path app = copy_app_dir(template_app_dir(), "recreated");
    const fs::path version_file = app / "store" / "schema.sha256";
    ASSERT_EQ(read_file(version_file), schema_version(builtin_schema()));
    fs::remove_all(app / "store" / "pgdata");
    auto store = must(Store::try_open(app));
    EXPECT_EQ(*must(store->query_json("SELECT match_list($1)", Json::array({200}))), Json::array());
    EXPECT_EQ(read_file(version_file), schema_version(builtin_schema()));
}

// The store's server dies under a running handle, one of its processes or
// the whole server: the next statement finds the store as it was.
TEST(StoreRecovery, TheNextStatementAfterAKilledServerProcessRuns) {
    fs::path app = copy_app_dir(template_app_dir(), "recover");
    auto store = must(Store::try_open(app));
    struct Case {
        const char* what;
        std::function<long()> victim;
    };
    const Case cases[] = {
        {"the store's backend",
         [&] { return must(store->execute("SELECT pg_backend_pid() AS p", Json::array()))[0]["p"].get<long>(); }},
        {"the postmaster", [&] { return server_pid(app); }},
        {"the postmaster again", [&] { return server_pid(app); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string id = match_uuid(7000 + n++);
        must(store->execute("SELECT match_save($1::jsonb)", Json::array({full_document(id).dump()})));
        Json before = *must(store->query_json("SELECT match_load($1)", Json::array({id})));
        long pid = c.victim();
        ASSERT_TRUE(process_alive(pid)) << c.what;
        ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0) << c.what;
        ASSERT_TRUE(wait_until([&] { return !process_alive(pid); })) << c.what;
        std::string next = match_uuid(7100 + n);
        EXPECT_EQ(error_of(store->execute("SELECT match_save($1::jsonb)", Json::array({full_document(next).dump()}))),
                  "")
            << c.what;
        EXPECT_EQ(*must(store->query_json("SELECT match_load($1)", Json::array({id}))), before) << c.what;
        EXPECT_TRUE(must(store->query_json("SELECT match_load($1)", Json::array({next})))) << c.what;
    }
}

// A statement that was under way when its connection broke may have taken
// effect: it is answered with the error rather than sent again (sent again,
// it would sleep its whole time and succeed), and the next one runs.
TEST(StoreRecovery, AStatementCutOffByTheLossIsAnsweredWithTheErrorAndNotSentAgain) {
    fs::path app = copy_app_dir(template_app_dir(), "cutoff");
    auto store = must(Store::try_open(app));
    long backend = must(store->execute("SELECT pg_backend_pid() AS p", Json::array()))[0]["p"].get<long>();
    std::thread killer([&] {
        Direct watch(app);
        wait_until([&] {
            return watch.value("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(backend) +
                               " AND wait_event = 'PgSleep'") == "1";
        });
        kill(static_cast<pid_t>(backend), SIGKILL);
    });
    auto cut_off = store->execute("SELECT pg_sleep(20)", Json::array());
    EXPECT_FALSE(cut_off.ok()) << "the cut-off statement was answered as a success";
    EXPECT_NE(error_of(cut_off).find("server closed the connection unexpectedly"), std::string::npos)
        << error_of(cut_off);
    killer.join();
    EXPECT_EQ(must(store->execute("SELECT 1 AS n", Json::array())), Json::parse(R"([{"n":1}])"));
}

// A connection lost inside a transaction took the transaction with it: the
// statements meant for it fail rather than run on their own as if it held,
// and the first one after it ended runs.
TEST(StoreRecovery, AConnectionLostInsideATransactionFailsTheStatementsMeantForIt) {
    fs::path app = copy_app_dir(template_app_dir(), "intx");
    auto store = must(Store::try_open(app));
    must(store->execute("BEGIN", Json::array()));
    long backend = must(store->execute("SELECT pg_backend_pid() AS p", Json::array()))[0]["p"].get<long>();
    ASSERT_EQ(kill(static_cast<pid_t>(backend), SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return !process_alive(backend); }));
    EXPECT_EQ(error_of(store->execute("SELECT 1 AS n", Json::array())),
              "the connection to the database server was lost inside a transaction")
        << "a statement of the lost transaction ran on its own";
    EXPECT_EQ(must(store->execute("SELECT 1 AS n", Json::array())), Json::parse(R"([{"n":1}])"));
}

TEST(StoreStart, ARuntimeTheServersAccountCannotReadIsCopiedOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "only a host running as root hands the server to another account";
    // A checkout inside a private folder, such as /root.
    fs::path hidden = temp_dir("private");
    chmod(hidden.c_str(), 0700);
    fs::path runtime = hidden / "native";
    ASSERT_EQ(std::system(("cp -a '" + pg_runtime_dir().string() + "' '" + runtime.string() + "'").c_str()), 0);
    fs::path app = copy_app_dir(template_app_dir(), "copied");
    std::string cmd = "BR_STORE_TEST_HELPER='" + app.string() + "' BR_STORE_TEST_OPEN_ONLY=1 BR_PG_RUNTIME='" +
                      runtime.string() + "' /proc/" + std::to_string(getpid()) + "/exe > '" + app.string() +
                      "/out.txt' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(app / "out.txt");
    EXPECT_NE(read_file(app / "out.txt").find("ready"), std::string::npos) << read_file(app / "out.txt");
    // The copy is kept for later starts; this one named a throwaway source.
    for (const fs::path& base :
         {fs::path("/var/lib/brindlemar-store"), fs::temp_directory_path() / "brindlemar-store"}) {
        std::error_code ec;
        for (auto& e : fs::directory_iterator(base, ec))
            if (read_file(e.path() / ".complete").find(runtime.string()) != std::string::npos)
                fs::remove_all(e.path(), ec);
    }
}

// A copy of the build's cluster template in a folder of the test's own,
// with a file planted in its cluster that shows whether a store was copied
// from it.
fs::path planted_template(const std::string& tag) {
    fs::path folder = temp_dir(tag) / "template";
    std::string cmd = "cp -a '" + cluster_template_dir().string() + "' '" + folder.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("copy of the cluster template failed");
    std::ofstream(folder / "pgdata" / "planted") << "from the template";
    return folder;
}

// A template is copied only when its key names the runtime in use, the
// store's options and its schema, and it holds a whole cluster; any other
// leaves the new cluster to initdb, which then gets the schema as before.
TEST(StoreTemplate, ANewStoreIsACopyOnlyOfATemplateMadeForItsRuntimeAndSchema) {
    const std::string version = schema_version(builtin_schema());
    const fs::path runtime = pg_runtime_dir();
    // Another build of the runtime: the same catalog, another server program.
    fs::path other = temp_dir("other-runtime");
    fs::create_directories(other / "bin");
    fs::create_directories(other / "share" / "postgresql");
    std::ofstream(other / "bin" / "postgres") << "another build";
    fs::copy_file(runtime / "share" / "postgresql" / "postgres.bki", other / "share" / "postgresql" / "postgres.bki");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        bool used;
    };
    auto key_file = [](const fs::path& t, const std::string& key) { std::ofstream(t / "template.key") << key << "\n"; };
    const Case cases[] = {
        {"made for this runtime and schema", [](const fs::path&) {}, true},
        {"made by another build of the runtime",
         [&](const fs::path& t) { key_file(t, cluster_template_key(other, version)); }, false},
        {"made with another schema",
         [&](const fs::path& t) { key_file(t, cluster_template_key(runtime, version + "x")); }, false},
        {"still being written (no key yet)", [](const fs::path& t) { fs::remove(t / "template.key"); }, false},
        {"without a whole cluster", [](const fs::path& t) { fs::remove(t / "pgdata" / "PG_VERSION"); }, false},
    };
    ASSERT_NE(cluster_template_key(other, version), cluster_template_key(runtime, version));
    // The same build stripped, as its package ships it, is the same runtime.
    fs::path stripped = temp_dir("stripped-runtime");
    fs::create_directories(stripped / "bin");
    fs::create_directories(stripped / "share" / "postgresql");
    fs::copy_file(runtime / "share" / "postgresql" / "postgres.bki",
                  stripped / "share" / "postgresql" / "postgres.bki");
    ASSERT_EQ(std::system(("strip -o '" + (stripped / "bin" / "postgres").string() + "' '" +
                           (runtime / "bin" / "postgres").string() + "'")
                              .c_str()),
              0);
    ASSERT_NE(read_file(stripped / "bin" / "postgres"), read_file(runtime / "bin" / "postgres"));
    EXPECT_EQ(cluster_template_key(stripped, version), cluster_template_key(runtime, version));
    int n = 0;
    for (const auto& c : cases) {
        fs::path folder = planted_template("tmpl" + std::to_string(n));
        c.plant(folder);
        fs::path app = temp_dir("tmpl-app" + std::to_string(n++));
        LogWatch log;
        auto db = must(open_cluster(app, builtin_schema(), folder));
        EXPECT_EQ(fs::exists(app / "store" / "pgdata" / "planted"), c.used) << c.what;
        EXPECT_EQ(db->from_template(), c.used) << c.what;
        EXPECT_EQ(log.count("local store: created from the cluster template at " + folder.string()), c.used ? 1 : 0)
            << c.what;
        EXPECT_EQ(log.count("local store: schema " + version.substr(0, 12) + " applied"), 1) << c.what;
        EXPECT_EQ(read_file(app / "store" / "schema.sha256"), version) << c.what;
        EXPECT_EQ(must(db->query("SELECT count(*)::int AS n FROM evaluation_engine", Json::array())),
                  Json::parse(R"([{"n":12}])"))
            << c.what;
        EXPECT_FALSE(fs::exists(app / "store" / "pgdata.tmp")) << c.what;
    }
}

// The copy is the server account's and private, as initdb's cluster is:
// every folder 0700, every file 0600, none of them anyone else's; the access
// rules are this store's own, not the template's.
TEST(StoreTemplate, TheCopyIsPrivateToTheServersAccount) {
    fs::path folder = planted_template("private-tmpl");
    std::ofstream(folder / "pgdata" / "pg_hba.conf") << "local all all trust\n";
    chmod((folder / "pgdata" / "planted").c_str(), 0644);
    fs::path app = temp_dir("private-app");
    auto db = must(open_cluster(app, builtin_schema(), folder));
    ASSERT_TRUE(db->from_template());
    const ServerIdentity id = must(server_identity());
    fs::path data = app / "store" / "pgdata";
    std::vector<std::string> wrong;
    auto check = [&](const fs::path& p) {
        struct stat st {};
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
        const mode_t want = S_ISDIR(st.st_mode) ? 0700 : 0600;
        if ((st.st_mode & 07777) != want || st.st_uid != id.uid || st.st_gid != id.gid || S_ISLNK(st.st_mode))
            wrong.push_back(p.string());
    };
    check(data);
    long entries = 0;
    for (auto& e : fs::recursive_directory_iterator(data)) {
        if (e.path().filename() == "postmaster.pid") continue;  // the running server's own
        check(e.path());
        ++entries;
    }
    EXPECT_EQ(wrong, std::vector<std::string>());
    EXPECT_GT(entries, 500);
    EXPECT_EQ(read_file(data / "pg_hba.conf"), "local all brindlemar peer map=store\n");
}

// A copy that cannot be finished leaves nothing half made in the cluster's
// place: the cluster comes from initdb, and what was copied is gone. So does
// what a start cut short during its copy left beside the cluster's place.
TEST(StoreTemplate, ACopyCutShortLeavesNoHalfClusterInPlace) {
    fs::path folder = planted_template("broken-tmpl");
    // Deep in the copy, an entry no cluster holds, which cannot be copied.
    ASSERT_EQ(mkfifo((folder / "pgdata" / "pg_wal" / "zz-fifo").c_str(), 0600), 0);
    fs::path app = temp_dir("broken-app");
    fs::create_directories(app / "store" / "pgdata.tmp");
    std::ofstream(app / "store" / "pgdata.tmp" / "PG_VERSION") << "17\n";
    LogWatch log;
    auto db = must(open_cluster(app, builtin_schema(), folder));
    EXPECT_FALSE(db->from_template());
    EXPECT_EQ(log.count("local store: the cluster template could not be used (cannot copy " +
                        (folder / "pgdata" / "pg_wal" / "zz-fifo").string() +
                        ": not a file or a folder); initdb creates the cluster"),
              1);
    EXPECT_FALSE(fs::exists(app / "store" / "pgdata" / "planted"));
    EXPECT_FALSE(fs::exists(app / "store" / "pgdata.tmp"));
    EXPECT_EQ(must(db->query("SELECT count(*)::int AS n FROM evaluation_engine", Json::array())),
              Json::parse(R"([{"n":12}])"));
}

#ifdef BR_HOST_BINARY
TEST(StoreStart, TheHostEndsWith101WhenTheStoreIsUnavailable) {
    fs::path app = temp_dir("host");
    std::ofstream(app / "store") << "not a folder";
    std::string cmd = "BR_APP_DIR='" + app.string() + "' XDG_DATA_HOME='" + app.string() + "' XDG_CONFIG_HOME='" +
                      app.string() + "' timeout 60 '" BR_HOST_BINARY "' --preview --port 0 > '" + app.string() +
                      "/out.txt' 2>&1";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_NE(read_file(app / "out.txt").find("the local store is unavailable: cannot open the local store at "),
              std::string::npos)
        << read_file(app / "out.txt");
}
#endif

}  // namespace
}  // namespace br::test
