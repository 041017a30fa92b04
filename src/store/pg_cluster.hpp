#pragma once
// The embedded database runner: a PostgreSQL 17 cluster in a folder, its
// server run as this process's child on a private Unix socket, and one
// libpq connection to it. Only the store thread uses an instance. A lost
// connection is made again, and a server that has died is started again on
// the same cluster, before the next statement goes out.
#include "command.hpp"
#include "clock.hpp"
#include "spawn.hpp"
#include "status.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using PGconn = struct pg_conn;
using PGresult = struct pg_result;

namespace br {

// A match's save and load pass megabytes through the server and the host, in
// blocks glibc would map afresh for each and hand back when freed: every page
// of them then faults in again, which on a virtual machine cost a long
// match's load more than half its time. Blocks below the first size come from
// the heap instead, and up to the second of freed heap stays for the next one.
// The server gets them as GLIBC_TUNABLES; the host sets them with mallopt.
constexpr int kMallocMmapThreshold = 32 << 20;
constexpr int kMallocTrimThreshold = 64 << 20;

// The account the server runs as, and the runtime it runs from.
struct ServerIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user;               // the OS account's name
    std::filesystem::path runtime;  // folder holding bin/, lib/, share/
};

// A cluster made beforehand and copied in place of running initdb: the
// folder holds pgdata/, a cluster stopped cleanly, and template.key, written
// last, which names what it was made from and marks this making of it. Only a template whose key is the
// one `cluster_template_key` gives for the runtime in use and `contents` is
// copied; any other leaves the new cluster to initdb.
struct ClusterTemplate {
    std::filesystem::path folder;
    // What the template holds beyond a cluster as initdb leaves it (the
    // schema's version), as part of its key.
    std::string contents;
};

class PgCluster {
public:
    // Opens the cluster kept in `folder`, creating the folder and a new
    // cluster in it when there is none (a copy of `from` when that template
    // fits, else initdb's), and starts its server; or the error that says why
    // it could not.
    static Result<std::unique_ptr<PgCluster>> open(const std::filesystem::path& folder, Clock& clock = real_clock(),
                                                   const std::optional<ClusterTemplate>& from = std::nullopt);

    // An instance on the database `database` of a server that runs already,
    // started and kept by another instance (its socket folder `socket_dir`).
    // It neither starts nor stops that server: a lost connection is made
    // again, and a server that has ended is an error.
    static Result<std::unique_ptr<PgCluster>> attach(const std::filesystem::path& socket_dir,
                                                     const std::string& database);

    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;
    ~PgCluster();

    // Runs statements separated by semicolons, without parameters. A text
    // without transaction commands takes effect whole or not at all.
    Status batch(const std::string& sql);

    // Runs one statement with its parameters bound to $1, $2, ...: a JSON
    // string as its text, a number as its decimal text, null as SQL NULL.
    // Returns the rows as JSON objects keyed by column name.
    //
    // Both first bring back a lost connection or a dead server. A statement
    // that could not be sent is sent once more on the new connection; one
    // that was sent when the connection broke fails with the error, since it
    // may have taken effect. A statement the server refuses gives its error
    // text.
    Result<Json> query(const std::string& sql, const Json& params);
    // Runs `sql`, a COPY ... FROM STDIN, with `rows` as the text it reads.
    // Only inside a transaction: the rows are too many to send twice, so a
    // connection that broke fails the transaction rather than sending them again.
    Status copy_in(const std::string& sql, const std::string& rows);
    // Ends the connection and makes a new one with the same session settings:
    // the server process behind the old one ends, and with it the caches and
    // freed memory a long match's save or load left it. Refused inside a
    // transaction, which it would roll back.
    Status renew_connection();
    // True while the connection is inside a transaction block.
    bool in_transaction() const { return m_in_transaction; }

    // True when this open created the cluster with initdb (it holds no schema yet).
    bool created() const { return m_created; }
    // True when this open created the cluster as a copy of its template.
    bool from_template() const { return m_from_template; }

    // Ends the connection and stops the server with a fast shutdown; an
    // error when the server did not stop cleanly.
    Status close();

    pid_t server_pid() const { return m_server.pid(); }
    const std::filesystem::path& socket_dir() const { return m_socket_dir; }

    // Statements sent by every instance of this process (tests count them).
    static std::atomic<long> statements_sent;

private:
    PgCluster() = default;
    void close_quietly();
    // Starts the server once no earlier one runs on the cluster, and waits
    // until it accepts connections.
    Status start_server();
    // Connects to the running server; false with the reason in `why`.
    bool connect(std::string& why);
    // Makes the connection usable again: reconnects, and restarts a server
    // that has ended; an error when the store cannot be reached.
    Status ensure_connected();
    bool connection_usable();
    void drop_connection();
    // Sends with `send` and returns the statement's result (the first error
    // of a batch, else its last result), which the caller clears; or the
    // error that kept it from being sent.
    template <typename Send>
    Result<PGresult*> run(Send send);

    std::filesystem::path m_folder;
    std::filesystem::path m_socket_dir;
    bool m_own_socket_dir = false;  // a short fallback folder we remove at close
    std::string m_database = "postgres";
    bool m_attached = false;  // on a server another instance keeps
    ServerIdentity m_identity;
    Clock* m_clock = &real_clock();
    // Stopped by close() with its own shutdown; killed only as a last resort.
    Process m_server;
    PGconn* m_conn = nullptr;
    bool m_created = false;
    bool m_from_template = false;
    bool m_started_once = false;
    bool m_in_transaction = false;
};

// The runtime folder: BR_PG_RUNTIME, else the installed one beside the
// executable, else the one the build set up.
std::filesystem::path pg_runtime_dir();

// The cluster template's folder: the installed one beside the executable,
// else the one the build made.
std::filesystem::path cluster_template_dir();

// The key of a template made by initdb of `runtime` with the options the
// store uses, holding `contents`: a digest of the runtime's server program
// and catalog, the options and the contents.
std::string cluster_template_key(const std::filesystem::path& runtime, std::string_view contents);

// Writes a template to `dest` (replacing one there) from the cluster in
// `pgdata`, which must be stopped cleanly, under the key `key`.
Status write_cluster_template(const std::filesystem::path& pgdata, const std::filesystem::path& dest,
                              const std::string& key);

// The account and runtime for the server: this process's own account, or
// when it runs as root an unprivileged system account (made when needed)
// and a runtime that account can read; or why there is none.
Result<ServerIdentity> server_identity();

// What the postmaster.pid of the cluster in `data` says of the server `pid`:
// that it accepts connections, that it does not yet (the file is missing,
// still being written, or an earlier server's), or nothing, when the file is
// there but cannot be read.
enum class ServerWord { Ready, NotYet, Unreadable };
ServerWord server_says_ready(const std::filesystem::path& data, pid_t pid);

// Waits until no server of `postgres` still runs on the cluster in `data`
// (the process its postmaster.pid names, started as that program on that
// folder, or any process still attached to the shared memory it names), or
// until `deadline`. Returns whether none runs.
bool wait_for_leftover_server(const std::filesystem::path& data, const std::filesystem::path& postgres,
                              std::chrono::steady_clock::time_point deadline, Clock& clock = real_clock());

}  // namespace br

namespace br {
// True when the server's account may access `path` with `mode` (access(2) bits).
bool server_account_can(const ServerIdentity& id, const std::filesystem::path& path, int mode);
}  // namespace br
