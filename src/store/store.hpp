#pragma once
// The local store: a PostgreSQL 17 server the host runs as its own child
// process on a private Unix socket, and the one thread, brindlemar-store,
// that talks to it. Callers hand the handle one statement at a time and
// wait for its rows; statements of different callers never interleave.
#include "command.hpp"
#include "result.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace br {

struct SchemaTexts;

// A request whose statements and rows carry this much text or more is large
// for the store: a long match's save or load, whose document the server
// expands several times over while it reads or writes it.
inline constexpr std::size_t kLargeStoreRequestBytes = std::size_t{256} << 10;
// How long the store waits, idle after a large request, before it makes its
// connection afresh.
inline constexpr std::chrono::seconds kRenewAfterLargeRequest{5};
class PgCluster;
class StoreQueue;
struct StoreRequest;

// One statement of a transaction: a statement with its parameters, or, with
// `copy_rows`, a COPY ... FROM STDIN and the text it reads.
struct StoreStep {
    std::string sql;
    Json params = Json::array();
    std::optional<std::string> copy_rows;
};

class Store {
public:
    // Opens (creating on first start) the store in `app_dir`/store and
    // brings its schema up to date; or the error that says why it could not.
    static Result<std::shared_ptr<Store>> try_open(const std::filesystem::path& app_dir);
    // The same with other schema texts (the upgrade's tests use it).
    static Result<std::shared_ptr<Store>> try_open(const std::filesystem::path& app_dir, const SchemaTexts& texts);
    // A handle on the database `database` of a server that runs already (its
    // socket folder `socket_dir`) and whose schema is current; closing the
    // handle leaves that server running. Many databases can share one server
    // this way (the store's tests do).
    static Result<std::shared_ptr<Store>> attach(const std::filesystem::path& socket_dir, const std::string& database);

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    // Closes: the thread ends its request loop, stops the server, and is waited for.
    ~Store();

    // After a large request (kLargeStoreRequestBytes), the connection is made afresh once no request has come for
    // `idle` (by default kRenewAfterLargeRequest), so that the server process behind it gives back what it grew to. The
    // session's settings are those of every connection, and a connection inside a transaction is left as it is.
    void renew_connection_after(std::chrono::milliseconds idle);

    // Runs one statement with its parameters ($1, $2, ... in list order).
    // Returns the rows, each a JSON object keyed by column name, or the
    // error: the database's text or one of the handle's own.
    Result<Json> execute(const std::string& sql, const Json& params);

    // Runs `steps` in one transaction, which commits only when each of them
    // succeeded, with no other caller's statement between them. Returns the
    // rows of the last step, or the first error, nothing of the transaction
    // kept.
    Result<Json> transaction(std::vector<StoreStep> steps);

    // Runs a statement that selects one value and gives it as JSON; no row
    // or SQL NULL gives no value.
    Result<std::optional<Json>> query_json(const std::string& sql, const Json& params);

    // The same value as the server wrote it, unparsed: for a document that is
    // only passed on.
    Result<std::optional<std::string>> query_text(const std::string& sql, const Json& params);

private:
    Store() = default;
    // Starts the store thread, which opens its database with `open_db`.
    static Result<std::shared_ptr<Store>> start(std::function<Result<std::unique_ptr<PgCluster>>()> open_db);
    void close();
    // Hands a request to the store thread and waits for its reply.
    Result<Json> send(StoreRequest req);

    std::mutex m_thread_lock;
    std::optional<std::thread> m_thread;
    std::mutex m_sender_lock;
    std::shared_ptr<StoreQueue> m_sender;
};

}  // namespace br
