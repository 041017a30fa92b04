// The store handle and its server: statements, parameters, results, the
// order of callers, and how the server is run.
#include "store_test_documents.hpp"
#include "pg_cluster.hpp"
#include "store_test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <thread>

namespace br::test {
namespace {

namespace fs = std::filesystem;

// The start waits on the server's own word that it is ready: a file still
// starting, one left by an earlier server, or a short one must not let the
// first connection through early. Only a file that is there and cannot be
// read leaves the start to ask the server itself.
TEST(StoreServer, IsReadyOnlyWhenItsOwnPidFileSaysSo) {
    fs::path data = temp_dir("pidfile");
    const std::string head = "4242\n/data\n1700000000\n5432\n/run\n\n  5432001   1\n";
    struct Case {
        const char* what;
        std::optional<std::string> text;
        ServerWord word;
        bool folder = false;
    } cases[] = {
        {"no file", std::nullopt, ServerWord::NotYet},
        {"an empty file", "", ServerWord::NotYet},
        {"starting", head + "starting\n", ServerWord::NotYet},
        {"ready", head + "ready   \n", ServerWord::Ready},
        {"an earlier server's file", "4141" + head.substr(4) + "ready   \n", ServerWord::NotYet},
        {"cut before the status", head, ServerWord::NotYet},
        {"a folder in the file's place", std::nullopt, ServerWord::Unreadable, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(data / "postmaster.pid");
        if (c.text) std::ofstream(data / "postmaster.pid") << *c.text;
        if (c.folder) fs::create_directory(data / "postmaster.pid");
        EXPECT_EQ(server_says_ready(data, 4242), c.word) << c.what;
    }
}

// What the server's account may reach is asked of that account itself; as
// root the host is not that account, and its own rights would say yes.
TEST(StoreServer, WhatTheServersAccountCanReachIsItsOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "the server runs as the host's own account";
    const ServerIdentity account = must(server_identity());
    fs::path dir = temp_dir("reach");
    fs::path closed = dir / "closed", file = dir / "file";
    fs::create_directories(closed);
    ::chmod(closed.c_str(), 0700);
    std::ofstream(file) << "text";
    ::chmod(file.c_str(), 0644);
    ::chmod(dir.c_str(), 0755);
    struct Case {
        const char* what;
        fs::path path;
        int mode;
        bool can;
    } cases[] = {
        {"an open folder", dir, R_OK | X_OK, true},
        {"a folder only root may enter", closed, X_OK, false},
        {"a file all may read, read", file, R_OK, true},
        {"a file all may read, written", file, R_OK | W_OK, false},
        {"a file that is not there", dir / "none", F_OK, false},
        {"the file, there", file, F_OK, true},
    };
    for (const auto& c : cases) EXPECT_EQ(server_account_can(account, c.path, c.mode), c.can) << c.what;
}

TEST(StoreHandle, FailedStatementGivesTheDatabaseErrorAndTheNextOneRuns) {
    auto store = shared_store();
    EXPECT_EQ(error_of(store->execute("SELECT * FROM no_such_table", Json::array())),
              "relation \"no_such_table\" does not exist");
    EXPECT_EQ(must(store->execute("SELECT 1 AS one", Json::array())), Json::parse(R"([{"one":1}])"));
}

// The server process behind the connection is given up once a large request
// has been answered and the store is idle: the next statement finds a new one
// with the same session settings. Small requests keep the one they have.
TEST(StoreHandle, AnIdleConnectionIsRenewedAfterALargeRequestOnly) {
    auto store = shared_store();
    store->renew_connection_after(std::chrono::milliseconds(0));
    auto backend = [&] { return must(store->execute("SELECT pg_backend_pid() AS pid", Json::array()))[0]["pid"]; };
    const Json first = backend();
    for (int i = 0; i < 3; ++i) must(store->execute("SELECT repeat('x', 4096) AS small", Json::array()));
    EXPECT_EQ(backend(), first) << "small requests renewed the connection";

    struct Case {
        const char* name;
        std::string sql;
        Json params;
    };
    const std::string large(kLargeStoreRequestBytes, 'x');
    for (const Case& c : std::initializer_list<Case>{
             {"large rows (a match loaded)",
              "SELECT repeat('x', " + std::to_string(kLargeStoreRequestBytes) + ") AS big", Json::array()},
             {"a large parameter (a match saved)", "SELECT length($1) AS n", Json::array({large})},
         }) {
        SCOPED_TRACE(c.name);
        const Json before = backend();
        must(store->execute(c.sql, c.params));
        EXPECT_TRUE(wait_until([&] { return backend() != before; })) << "the connection was not renewed";
        EXPECT_EQ(must(store->execute("SHOW client_min_messages", Json::array()))[0]["client_min_messages"], "warning");
    }
}

// A transaction left open by its caller is never cut by the renewal: it is
// refused and reported, and the transaction goes on to its end.
TEST(StoreHandle, AConnectionInsideATransactionIsNotRenewed) {
    auto store = shared_store();
    store->renew_connection_after(std::chrono::milliseconds(0));
    LogWatch log;
    must(store->execute("BEGIN", Json::array()));
    must(store->execute("CREATE TABLE kept (t text)", Json::array()));
    must(store->execute("INSERT INTO kept SELECT repeat('x', 262144)", Json::array()));
    must(store->execute("SELECT t FROM kept", Json::array()));
    EXPECT_TRUE(wait_until([&] { return log.text().find("inside a transaction") != std::string::npos; }));
    must(store->execute("COMMIT", Json::array()));
    EXPECT_EQ(must(store->execute("SELECT count(*)::int AS n FROM kept", Json::array()))[0]["n"], 1);
}

// A transaction's statements and copies take effect together or not at all,
// and the statement after a failed one runs on its own.
TEST(StoreHandle, ATransactionKeepsEveryStepOrNone) {
    auto store = shared_store();
    must(store->execute("CREATE TABLE copied (n integer PRIMARY KEY, t text)", Json::array()));
    auto steps = [](const char* last) {
        std::vector<StoreStep> s;
        s.push_back({"INSERT INTO copied VALUES ($1, 'a')", Json::array({1}), std::nullopt});
        s.push_back({"COPY copied (n, t) FROM STDIN", Json::array(), "2\tb\\tc\\\\\n3\t\\N\n"});
        s.push_back({last, Json::array(), std::nullopt});
        return s;
    };
    const std::vector<std::pair<std::vector<StoreStep>, const char*>> failing = {
        {steps("SELECT 1 / 0"), "division by zero"},
        {[&] {
             auto s = steps("SELECT 1");
             s.push_back({"COPY copied (n, t) FROM STDIN", Json::array(), "4\td\n2\tagain\n"});
             return s;
         }(),
         "duplicate key value violates unique constraint \"copied_pkey\""},
        {[&] {
             auto s = steps("SELECT 1");
             s.push_back({"COPY copied (n, t) FROM STDIN", Json::array(), "x\ty\n"});
             return s;
         }(),
         "invalid input syntax for type integer: \"x\""},
    };
    for (const auto& [bad, says] : failing) {
        auto refused = store->transaction(bad);
        ASSERT_FALSE(refused) << says << ": no error";
        EXPECT_EQ(refused.error().message, says);
        EXPECT_EQ(must(store->execute("SELECT count(*)::int AS n FROM copied", Json::array())),
                  Json::parse(R"([{"n":0}])"))
            << says;
    }
    EXPECT_EQ(must(store->transaction(steps("SELECT n, t FROM copied ORDER BY n"))),
              Json::parse(R"([{"n":1,"t":"a"},{"n":2,"t":"b\tc\\"},{"n":3,"t":null}])"));
    EXPECT_EQ(must(store->execute("SELECT count(*)::int AS n FROM copied", Json::array())),
              Json::parse(R"([{"n":3}])"));
}

TEST(StoreHandle, ParametersBindAsTextsNumbersAndNull) {
    auto store = shared_store();
    Json rows = must(store->execute(
        "SELECT $1::text AS s, $2::int + 1 AS n, $3::text IS NULL AS absent, $4::boolean AS b, $5::numeric AS x, "
        "'{\"k\":[1]}'::jsonb AS j",
        Json::array({"it's $1; --", 41, nullptr, true, 0.125})));
    EXPECT_EQ(rows, Json::parse(R"([{"s":"it's $1; --","n":42,"absent":true,"b":true,"x":0.125,"j":"{\"k\": [1]}"}])"));
}

TEST(StoreHandle, QueryJsonReadsOneValue) {
    auto store = shared_store();
    EXPECT_FALSE(must(store->query_json("SELECT NULL::jsonb", Json::array())));
    EXPECT_FALSE(must(store->query_json("SELECT 1 WHERE false", Json::array())));
    EXPECT_EQ(*must(store->query_json("SELECT '[]'::text", Json::array())), Json::array());
    EXPECT_EQ(*must(store->query_json("SELECT '{\"a\":1}'::jsonb", Json::array())), Json::parse(R"({"a":1})"));
    EXPECT_EQ(*must(store->query_json("SELECT 7", Json::array())), Json(7));
    std::string malformed = error_of(store->query_json("SELECT 'not json'::text", Json::array()));
    EXPECT_EQ(malformed.rfind("the store returned malformed JSON: ", 0), 0u) << malformed;
}

TEST(StoreHandle, CallersOnTwoThreadsRunOneAfterTheOther) {
    auto store = shared_store();
    const std::string sql =
        "SELECT extract(epoch FROM clock_timestamp())::float8 AS s, pg_sleep(0.3)::text AS z, "
        "extract(epoch FROM clock_timestamp())::float8 AS e";
    Json a, b;
    std::thread t1([&] { a = must(store->execute(sql, Json::array())); });
    std::thread t2([&] { b = must(store->execute(sql, Json::array())); });
    t1.join();
    t2.join();
    double a0 = a[0]["s"], a1 = a[0]["e"], b0 = b[0]["s"], b1 = b[0]["e"];
    EXPECT_TRUE(b0 >= a1 || a0 >= b1) << a0 << ".." << a1 << " and " << b0 << ".." << b1;
}

TEST(StoreServer, RunsPrivatelyInUtcWithTheBuiltinLocale) {
    auto store = shared_store();
    Json rows =
        must(store->execute("SELECT current_setting('listen_addresses') AS listen, current_setting('TimeZone') AS tz, "
                            "current_setting('server_encoding') AS enc, d.datlocprovider::text AS provider, "
                            "d.datlocale AS locale, current_setting('server_version_num')::int / 10000 AS major "
                            "FROM pg_database d WHERE d.datname = current_database()",
                            Json::array()));
    EXPECT_EQ(rows,
              Json::parse(R"([{"listen":"","tz":"UTC","enc":"UTF8","provider":"b","locale":"C.UTF-8","major":17}])"));
    const fs::path run = shared_app_dir() / "store" / "run";
    struct stat st {};
    ASSERT_EQ(stat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // PostgreSQL refuses root; a host running as root hands the server to an
    // unprivileged account, which owns the store folder.
    long pid = server_pid(shared_app_dir());
    ASSERT_TRUE(process_alive(pid));
    struct stat proc {};
    ASSERT_EQ(stat(("/proc/" + std::to_string(pid)).c_str(), &proc), 0);
    EXPECT_NE(proc.st_uid, 0u);
    struct stat folder {};
    ASSERT_EQ(stat((shared_app_dir() / "store").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, proc.st_uid);
}

// The cases share one server but not a store: whichever of the two runs
// second would find the other's match and position in a store that was
// handed on, and the rows of every case stay in its own database.
class StoreOfEachCase : public ::testing::TestWithParam<unsigned> {};

TEST_P(StoreOfEachCase, HoldsNoRowsOfAnotherCase) {
    auto store = shared_store();
    const char* const count =
        "SELECT (SELECT count(*) FROM match)::int AS matches, (SELECT count(*) FROM saved_position)::int AS positions, "
        "(SELECT count(*) FROM player WHERE name LIKE 'Case %')::int AS players";
    EXPECT_EQ(must(store->execute(count, Json::array())), Json::parse(R"([{"matches":0,"positions":0,"players":0}])"));
    const std::string id = match_uuid(GetParam());
    Json doc = {
        {"match", {{"id", id}, {"length", 0}}},
        {"seats",
         Json::array({{{"name", "Case " + std::to_string(GetParam())}, {"engine_id", nullptr}, {"sort_order", 0}}})}};
    must(store->execute("SELECT match_save($1::json)", Json::array({doc.dump()})));
    must(store->execute(
        "SELECT position_save($1, $2, $3, $4, $5, $6, $7)",
        Json::array({match_uuid(0), id, "Case", kStartPosition, kStartMatch, nullptr, "2026-12-01T10:00:00Z"})));
    EXPECT_EQ(must(store->execute(count, Json::array())), Json::parse(R"([{"matches":1,"positions":1,"players":1}])"));
    Direct db(shared_app_dir(), shared_database());
    EXPECT_EQ(db.value("SELECT count(*) FROM match"), "1");
}

INSTANTIATE_TEST_SUITE_P(TwoCases, StoreOfEachCase, ::testing::Values(1u, 2u));

}  // namespace
}  // namespace br::test
