/*
 * Gives a test program its main, its temporary folders and one store, opened on first use and
 * shared by the tests of that process. A request for the store finds or builds a template under
 * /tmp, copies it to a new folder and opens the copy, so what tests write stays out of the
 * template other processes use. At the end the store is released before the folders are deleted.
 */
#include "test_support.hpp"
#include "logging.hpp"
#include "schema_install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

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

// Guards g_temp_dirs. shared_store needs a mutex of its own, because it reaches temp_dir through
// copy_app_dir while locked, and this one can't be locked twice by a thread.
std::mutex g_mutex;
std::vector<fs::path> g_temp_dirs;
std::shared_ptr<Store> g_store;
fs::path g_store_dir;

class StoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override { test_log_file(); }
    // The store goes first, as its files lie in one of these folders. With the error code a failed
    // removal doesn't throw, so the rest are still tried. The template isn't listed and stays for
    // later runs.
    void TearDown() override {
        g_store.reset();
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
    // Made once for all test processes (CTest runs every test in a process
    // of its own), under a lock, and made again when the schema changes.
    static fs::path dir = [] {
        // Under /tmp, not in the build folder: the account that runs the
        // database server must reach it, and a checkout may sit in a private
        // folder. One template per build folder, so that two builds never
        // share one.
        char name[64];
        std::snprintf(name, sizeof name, "brst-template-%016zx", std::hash<std::string>{}(BR_STORE_TEST_TEMPLATE));
        fs::path t = fs::path("/tmp") / name;
        // The lock file lies beside the folder, since remove_all would delete one inside it.
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and holding
        // the lock longer.
        int fd = ::open((t.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock the template store");
        // With no such file the version stays empty and differs, so a first run builds the
        // template.
        std::ifstream v(t / "store" / "schema.sha256");
        std::string version;
        v >> version;
        if (version != schema_version(builtin_schema())) {
            std::error_code ec;
            fs::remove_all(t, ec);
            fs::create_directories(t);
            chmod(t.c_str(), 0755);
            Store::open(t).reset();
        }
        ::close(fd);
        return t;
    }();
    return dir;
}

std::shared_ptr<Store> shared_store() {
    const fs::path& from = template_app_dir();
    static std::mutex store_mutex;
    std::lock_guard lock(store_mutex);
    if (!g_store) {
        g_store_dir = copy_app_dir(from, "shared");
        g_store = Store::open(g_store_dir);
    }
    return g_store;
}

const fs::path& shared_app_dir() {
    shared_store();
    return g_store_dir;
}

// libpq takes a host that starts with a slash as a socket folder. The server must already be
// running; nothing here starts it.
Direct::Direct(const fs::path& app_dir) {
    std::string host = (app_dir / "store" / "run").string();
    const char* keys[] = {"host", "port", "dbname", "user", nullptr};
    const char* values[] = {host.c_str(), "5432", "postgres", "brindlemar", nullptr};
    m_conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(m_conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(m_conn));
    PQclear(PQexec(m_conn, "SET client_min_messages = warning"));
}

Direct::~Direct() { PQfinish(m_conn); }

std::string Direct::run(const std::string& sql) {
    PGresult* r = PQexec(m_conn, sql.c_str());
    auto st = PQresultStatus(r);
    std::string err;
    // Errors raised by libpq itself, such as a lost connection, may have no primary message, hence
    // the fallback.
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
    // A statement without a result set, such as a plain UPDATE, throws even when it succeeds.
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
    // A failed parse sets pid to 0, so -1 is returned explicitly.
    if (!(in >> pid)) return -1;
    return pid;
}

bool process_alive(long pid) {
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The process name stands in parentheses and may hold some itself, so the last one counts. In
    // "812 (postgres) S" the state is two places on; Z is a process that has ended but not been
    // reaped.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

fs::path copy_app_dir(const fs::path& from, const std::string& tag) {
    fs::path to = temp_dir(tag);
    // The shell sees both paths in single quotes, so neither may contain one.
    std::string cmd = "cp -a '" + (from / "store").string() + "' '" + to.string() + "/'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("copy of the template store failed");
    return to;
}

}  // namespace br::test

// A test program may act as a helper process (see lifecycle_test.cpp).
__attribute__((weak)) int br_store_helper_main() { return -1; }

int main(int argc, char** argv) {
    // Checked before the test framework starts, so a helper process runs no tests and no teardown.
    if (std::getenv("BR_STORE_TEST_HELPER")) return br_store_helper_main();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new br::test::StoreEnvironment);
    return RUN_ALL_TESTS();
}
