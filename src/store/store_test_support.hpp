#pragma once
// Shared helpers of the store's tests: temporary app directories, a direct
// connection to a store's server, and documents; files, waits and the log
// come from the tests' shared support.
#include "command.hpp"
#include "store.hpp"
#include "test_common.hpp"

#include <libpq-fe.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace br::test {

// The value of a store call the test expects to succeed; an error fails the
// test, thrown with the store's text.
template <typename T>
T must(Result<T> r) {
    if (!r) throw std::runtime_error("the store answered an error: " + r.error().message);
    return std::move(r).value();
}
inline void must(const Result<void>& r) {
    if (!r) throw std::runtime_error("the store answered an error: " + r.error().message);
}

// The error text of a store call the test expects to fail; "" when it did not.
template <typename T>
std::string error_of(const Result<T>& r) {
    return r ? std::string() : r.error().message;
}

// A fresh folder under /tmp (short, for the server's socket path) that the
// server's account can reach, removed when the test program ends.
std::filesystem::path temp_dir(const std::string& tag);

// A store with the current schema, kept in the build tree, that tests copy.
const std::filesystem::path& template_app_dir();

// The cases of a test program share one server, started on first use and
// stopped when the program ends. Each case gets a store of its own: a
// database made from a template that holds the current schema, opened on
// the case's first use and dropped when the case ends.
std::shared_ptr<Store> shared_store();
// The current case's database on the shared server, and that server's app dir.
const std::string& shared_database();
const std::filesystem::path& shared_app_dir();

// A second connection to the server of the store in `app_dir`, for checks
// that look under the functions.
class Direct {
public:
    explicit Direct(const std::filesystem::path& app_dir, const std::string& database = "postgres");
    ~Direct();
    Direct(const Direct&) = delete;
    Direct& operator=(const Direct&) = delete;
    // Runs a text; returns the error text, empty on success.
    std::string run(const std::string& sql);
    // The first column of the first row as text ("" when NULL or no row).
    std::string value(const std::string& sql);

private:
    PGconn* m_conn = nullptr;
};

// The server's process id, from the cluster's lock file (-1 if none).
long server_pid(const std::filesystem::path& app_dir);
bool process_alive(long pid);

// A copy of a template store into a new app dir (cp -a keeps its owner).
std::filesystem::path copy_app_dir(const std::filesystem::path& from, const std::string& tag);

// A position id and match id that the store accepts.
inline const char* const kStartPosition = "4HPwATDgc/ABMA";
inline const char* const kStartMatch = "cAgAAAAAAAAA";

}  // namespace br::test
