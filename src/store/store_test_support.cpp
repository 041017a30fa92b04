#include "store_test_support.hpp"
#include "logging.hpp"
#include "schema_install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace br::test {

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
std::vector<fs::path> g_temp_dirs;

// The server the cases of this program share: a copy of the template store,
// whose database postgres holds the current schema, kept by an instance on
// that database, which also makes and drops the cases' databases.
struct SharedServer {
    fs::path app_dir;
    std::unique_ptr<PgCluster> keeper;
    long cases = 0;
};

// The template of every case's database. It takes no connections, so that
// no case can change it and every copy starts as the schema left it.
const char* const kCaseTemplate = "case_template";

std::mutex g_store_mutex;
std::unique_ptr<SharedServer> g_server;
std::shared_ptr<Store> g_case_store;
std::string g_case_database;

// Under g_store_mutex.
SharedServer& shared_server() {
    if (!g_server) {
        auto server = std::make_unique<SharedServer>();
        server->app_dir = copy_app_dir(template_app_dir(), "shared");
        server->keeper = must(open_cluster(server->app_dir, builtin_schema()));
        // Its databases are thrown away with it: they need not reach the
        // disk, and each case's copy of the template then costs little.
        must(server->keeper->batch("ALTER SYSTEM SET fsync = off"));
        must(server->keeper->batch("ALTER SYSTEM SET synchronous_commit = off"));
        must(server->keeper->batch("ALTER SYSTEM SET full_page_writes = off"));
        must(server->keeper->query("SELECT pg_reload_conf()", Json::array()));
        // CREATE DATABASE runs on its own, outside any transaction.
        must(server->keeper->batch(std::string("CREATE DATABASE ") + kCaseTemplate + " TEMPLATE postgres"));
        must(server->keeper->batch(std::string("ALTER DATABASE ") + kCaseTemplate +
                                   " WITH IS_TEMPLATE true ALLOW_CONNECTIONS false"));
        g_server = std::move(server);
    }
    return *g_server;
}

// Closes the case's store and drops its database, so the next case starts
// from the template again.
void end_case_store() {
    std::lock_guard lock(g_store_mutex);
    g_case_store.reset();
    if (g_case_database.empty()) return;
    std::string database;
    database.swap(g_case_database);
    if (auto dropped = g_server->keeper->batch("DROP DATABASE " + database + " WITH (FORCE)"); !dropped)
        std::fprintf(stderr, "cannot drop the test database %s: %s\n", database.c_str(),
                     dropped.error().message.c_str());
}

class CaseStoreListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override { end_case_store(); }
};

class StoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override { test_log_file(); }
    void TearDown() override {
        end_case_store();
        g_server.reset();
        std::error_code ec;
        for (auto& d : g_temp_dirs) fs::remove_all(d, ec);
    }
};

}  // namespace

fs::path temp_dir(const std::string& tag) {
    fs::path dir = make_temp_dir("brst-" + tag, "/tmp");
    chmod(dir.c_str(), 0755);
    std::lock_guard lock(g_mutex);
    g_temp_dirs.push_back(dir);
    return dir;
}

const fs::path& template_app_dir() {
    // Made once for all test processes (CTest runs several at once), under a
    // lock, and made again when the schema changes.
    static fs::path dir = [] {
        // Under /tmp, not in the build folder: the account that runs the
        // database server must reach it, and a checkout may sit in a private
        // folder. One template per build folder, so that two builds never
        // share one.
        char name[64];
        std::snprintf(name, sizeof name, "brst-template-%016zx", std::hash<std::string>{}(BR_STORE_TEST_TEMPLATE));
        fs::path t = fs::path("/tmp") / name;
        int fd = ::open((t.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock the template store");
        std::ifstream v(t / "store" / "schema.sha256");
        std::string version;
        v >> version;
        if (version != schema_version(builtin_schema())) {
            std::error_code ec;
            fs::remove_all(t, ec);
            fs::create_directories(t);
            chmod(t.c_str(), 0755);
            must(Store::try_open(t)).reset();
        }
        ::close(fd);
        return t;
    }();
    return dir;
}

std::shared_ptr<Store> shared_store() {
    std::lock_guard lock(g_store_mutex);
    if (!g_case_store) {
        SharedServer& server = shared_server();
        std::string database = "case_" + std::to_string(++server.cases);
        must(server.keeper->batch("CREATE DATABASE " + database + " TEMPLATE " + kCaseTemplate));
        g_case_database = database;
        g_case_store = must(Store::attach(server.keeper->socket_dir(), database));
    }
    return g_case_store;
}

const std::string& shared_database() {
    shared_store();
    return g_case_database;
}

const fs::path& shared_app_dir() {
    std::lock_guard lock(g_store_mutex);
    return shared_server().app_dir;
}

Direct::Direct(const fs::path& app_dir, const std::string& database) {
    std::string host = (app_dir / "store" / "run").string();
    const char* keys[] = {"host", "port", "dbname", "user", nullptr};
    const char* values[] = {host.c_str(), "5432", database.c_str(), "brindlemar", nullptr};
    m_conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(m_conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(m_conn));
    PQclear(PQexec(m_conn, "SET client_min_messages = warning"));
}

Direct::~Direct() { PQfinish(m_conn); }

std::string Direct::run(const std::string& sql) {
    PGresult* r = PQexec(m_conn, sql.c_str());
    auto st = PQresultStatus(r);
    std::string err;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY) {
        const char* m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        err = m ? m : "error";
    }
    PQclear(r);
    return err;
}

std::string Direct::value(const std::string& sql) {
    PGresult* r = PQexec(m_conn, sql.c_str());
    std::string out;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0)) out = PQgetvalue(r, 0, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        std::string e = PQresultErrorMessage(r);
        PQclear(r);
        throw std::runtime_error(e);
    }
    PQclear(r);
    return out;
}

long server_pid(const fs::path& app_dir) {
    std::ifstream in(app_dir / "store" / "pgdata" / "postmaster.pid");
    long pid = -1;
    if (!(in >> pid)) return -1;
    return pid;
}

bool process_alive(long pid) {
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

fs::path copy_app_dir(const fs::path& from, const std::string& tag) {
    fs::path to = temp_dir(tag);
    std::string cmd = "cp -a '" + (from / "store").string() + "' '" + to.string() + "/'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("copy of the template store failed");
    return to;
}

}  // namespace br::test

// A test program may act as a helper process (see lifecycle_test.cpp).
__attribute__((weak)) int br_store_helper_main() { return -1; }

int main(int argc, char** argv) {
    if (std::getenv("BR_STORE_TEST_HELPER")) return br_store_helper_main();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new br::test::StoreEnvironment);
    ::testing::UnitTest::GetInstance()->listeners().Append(new br::test::CaseStoreListener);
    return RUN_ALL_TESTS();
}
