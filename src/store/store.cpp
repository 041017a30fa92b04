/*
 * Funnels database work onto one thread that owns the `PgCluster`: `start` launches it and waits
 * until the database has opened or failed to. `execute` and `transaction` wrap their input in a
 * `StoreRequest`, `send` queues it, `store_worker` runs it, and the answer comes back through the
 * request's promise. A promise destroyed unanswered is how a waiting caller learns that the thread
 * ended. A set `m_sender` means the handle is open; `close` takes it away first and joins the
 * thread after, so the worker can leave its loop and close the database.
 */
#include "store.hpp"
#include "logging.hpp"
#include "pg_cluster.hpp"
#include "schema_install.hpp"

#include <malloc.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <future>

namespace br {

namespace {
const char* const kTarget = "brindlemar_desktop_lib::store";
}

// `ok` says which half counts: `rows` when true, `error` when false. An error's code is not
// carried across, so `send` reports `ErrorCode::Failed` for it.
struct StoreReply {
    bool ok = true;
    Json rows;
    std::string error;
};

struct StoreRequest {
    std::string sql;
    Json params;
    // Must be fulfilled or destroyed: either one wakes the caller blocked in `Store::send`.
    std::promise<StoreReply> reply;
    // A transaction's statements, in place of `sql`.
    std::vector<StoreStep> steps = {};
};

// The request channel: one sending end (the handle), one receiving end (the
// store thread). Closing it ends the thread's loop; a thread that has ended
// refuses further requests.
class StoreQueue {
public:
    bool send(StoreRequest req) {
        std::lock_guard lock(m_mutex);
        if (m_receiver_gone) return false;
        m_items.push_back(std::move(req));
        m_cv.notify_one();
        return true;
    }
    // Waits for the next request, or with `idle` for that long at most: no
    // request then, with `idled` set, means none came in that time.
    std::optional<StoreRequest> receive(std::optional<std::chrono::milliseconds> idle, bool& idled) {
        std::unique_lock lock(m_mutex);
        // Checked under the lock before and after sleeping, so a notice sent before the wait began
        // is not lost and a spurious wake-up returns nothing.
        const auto ready = [&] { return m_closed || !m_items.empty(); };
        idled = false;
        if (!idle)
            m_cv.wait(lock, ready);
        else if (!m_cv.wait_for(lock, *idle, ready))
            idled = true;
        // Requests queued before closing are still handed out; an empty queue here means closed,
        // or idle time over.
        if (m_items.empty()) return std::nullopt;
        StoreRequest r = std::move(m_items.front());
        m_items.pop_front();
        return r;
    }
    void close_sender() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_cv.notify_all();
    }
    // Called when the thread ends: pending requests are dropped, which
    // breaks their reply channels.
    void receiver_gone() {
        // Declared outside the locked block so that the promises are destroyed, and their callers
        // woken, after the mutex is released.
        std::deque<StoreRequest> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_receiver_gone = true;
            dropped.swap(m_items);
        }
    }
    // Written by the worker before it ends and read by `Store::close` after the join.
    std::atomic<bool> panicked{false};
    // How long the connection stays idle after a large request before it is renewed.
    std::atomic<long long> renew_after_ms{std::chrono::milliseconds(kRenewAfterLargeRequest).count()};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<StoreRequest> m_items;
    bool m_closed = false;
    bool m_receiver_gone = false;
};

namespace {

// The text a request or its rows carry, roughly: what the server built and
// sent for it.
std::size_t text_bytes(const Json& j) {
    // Strings count their length, other scalars 8, and containers 8 plus their keys and contents:
    // {"id":"abc","n":1} gives 8 + (2 + 3) + (1 + 8) = 22.
    if (j.is_string()) return j.get_ref<const std::string&>().size();
    std::size_t n = 8;
    if (j.is_object())
        for (const auto& [key, value] : j.items()) n += key.size() + text_bytes(value);
    else if (j.is_array())
        for (const auto& value : j) n += text_bytes(value);
    return n;
}

std::size_t text_bytes(const StoreRequest& req) {
    std::size_t n = req.sql.size() + text_bytes(req.params);
    for (const auto& step : req.steps)
        n += step.sql.size() + text_bytes(step.params) + (step.copy_rows ? step.copy_rows->size() : 0);
    return n;
}

using Readiness = std::promise<std::optional<std::string>>;
using OpenDb = std::function<Result<std::unique_ptr<PgCluster>>()>;

// Each step overwrites `rows`, so the last step's result is what remains; a copy step leaves an
// empty array.
Result<Json> run_transaction(PgCluster& db, std::vector<StoreStep>& steps) {
    if (auto begun = db.batch("BEGIN"); !begun) return begun.error();
    Result<Json> rows = Json::array();
    for (auto& step : steps) {
        if (step.copy_rows) {
            auto copied = db.copy_in(step.sql, *step.copy_rows);
            rows = copied ? Result<Json>(Json::array()) : Result<Json>(copied.error());
        } else {
            rows = db.query(step.sql, step.params);
        }
        if (!rows) break;
    }
    // A refused COMMIT replaces the rows with its error, so a caller never gets rows of a
    // transaction that was not confirmed.
    if (rows) {
        auto committed = db.batch("COMMIT");
        if (committed) return rows;
        rows = committed.error();
    }
    // Asked of the connection because a failed COMMIT may already have ended the transaction. A
    // failing ROLLBACK is just logged, and the caller still gets the first error.
    if (db.in_transaction()) {
        if (auto undone = db.batch("ROLLBACK"); !undone)
            log_warn(kTarget, "local store: rolling back a failed transaction reported " + undone.error().message);
    }
    return rows;
}

void store_worker(const OpenDb& open_db, std::shared_ptr<Readiness> ready, std::shared_ptr<StoreQueue> queue) {
    // Runs on every way out, a failed opening included. Being declared before `db`, it is
    // destroyed after it, so requests that arrive while the database is torn down are dropped too
    // instead of waiting for ever.
    struct Gone {
        StoreQueue& q;
        ~Gone() { q.receiver_gone(); }
    } gone{*queue};
    auto opened = open_db();
    if (!opened) {
        ready->set_value(opened.error().message);
        return;
    }
    std::unique_ptr<PgCluster> db = std::move(opened).value();
    ready->set_value(std::nullopt);
    ready.reset();
    try {
        // The server process behind the connection keeps what a long match's
        // save or load made it allocate (its caches, and freed memory its
        // allocator holds on to) for as long as the connection lasts: once a
        // large request has been answered and the store has been idle a
        // while, the connection is made afresh, between requests, so never
        // inside a transaction.
        bool renew = false;
        for (;;) {
            bool idled = false;
            std::optional<std::chrono::milliseconds> idle;
            // Read anew on each pass: a changed delay counts from the next wait, not for one
            // already under way.
            if (renew) idle = std::chrono::milliseconds(queue->renew_after_ms.load());
            auto req = queue->receive(idle, idled);
            if (idled) {
                // Cleared before the attempt, so a failed renewal is not repeated until another
                // large request; until then the wait has no time limit.
                renew = false;
                if (auto renewed = db->renew_connection(); !renewed)
                    log_warn(kTarget, "local store: renewing the idle connection reported " + renewed.error().message);
                continue;
            }
            if (!req) break;
            StoreReply reply;
            // Counts both directions: a request of 200,000 bytes with a reply of 70,000 makes
            // 270,000, past the limit of 262,144, though neither is large alone.
            std::size_t bytes = text_bytes(*req);
            auto rows = req->steps.empty() ? db->query(req->sql, req->params) : run_transaction(*db, req->steps);
            if (rows) {
                reply.rows = std::move(rows).value();
                bytes += text_bytes(reply.rows);
            } else {
                reply.ok = false;
                reply.error = rows.error().message;
            }
            req->reply.set_value(std::move(reply));
            // Set but not cleared by a small request, which merely starts the idle wait again.
            if (bytes >= kLargeStoreRequestBytes) renew = true;
        }
        if (auto closed = db->close(); !closed)
            log_warn(kTarget, "local store: closing the cluster reported " + closed.error().message);
    } catch (const std::exception& e) {
        // Caught here because an exception leaving a thread's function ends the process. The
        // request being run was destroyed unanswered on the way, so its caller gets an error.
        log_error(kTarget, std::string("the local store's thread ended on an error: ") + e.what());
        queue->panicked = true;
    } catch (...) {
        log_error(kTarget, "the local store's thread ended on an exception that is not a std::exception");
        queue->panicked = true;
    }
}

}  // namespace

Result<std::shared_ptr<Store>> Store::try_open(const std::filesystem::path& app_dir) {
    return try_open(app_dir, builtin_schema());
}

Result<std::shared_ptr<Store>> Store::try_open(const std::filesystem::path& app_dir, const SchemaTexts& texts) {
    // The documents the store reads and writes are copied through the host
    // too (libpq, the reply, the transport), so the host keeps its large
    // blocks on the heap as the server does.
    static const bool heap_kept =
        mallopt(M_MMAP_THRESHOLD, kMallocMmapThreshold) == 1 && mallopt(M_TRIM_THRESHOLD, kMallocTrimThreshold) == 1;
    (void)heap_kept;
    std::error_code ec;
    auto old = app_dir / "matches.db";
    // `symlink_status` does not follow links, so a dangling link counts as present; a status that
    // cannot be read counts as absent.
    if (std::filesystem::exists(std::filesystem::symlink_status(old, ec)))
        log_warn(kTarget, old.string() +
                              " is the previous SQLite archive and is no longer read. It has been left where it is; "
                              "matches saved from now on live in the PostgreSQL store beside it.");
    return start([app_dir, texts] { return open_cluster(app_dir, texts); });
}

Result<std::shared_ptr<Store>> Store::attach(const std::filesystem::path& socket_dir, const std::string& database) {
    return start([socket_dir, database] { return PgCluster::attach(socket_dir, database); });
}

Result<std::shared_ptr<Store>> Store::start(OpenDb open_db) {
    auto queue = std::make_shared<StoreQueue>();
    auto ready = std::make_shared<Readiness>();
    auto answer = ready->get_future();
    std::thread thread;
    try {
        thread = std::thread([open_db = std::move(open_db), ready, queue]() mutable {
            // Fifteen characters, the most Linux takes for a thread name; a longer one is refused
            // and not set.
            pthread_setname_np(pthread_self(), "brindlemar-stor");
            store_worker(open_db, std::move(ready), std::move(queue));
        });
    } catch (const std::system_error& e) {
        return Error{ErrorCode::Failed, std::string("cannot start the local store's thread: ") + e.what()};
    }
    // Gives up this side's share of the promise: were the worker to drop its own unanswered, `get`
    // below throws instead of blocking for ever.
    ready.reset();
    std::optional<std::string> error;
    try {
        error = answer.get();
    } catch (const std::future_error&) {
        error = "the local store's thread stopped before it reported back";
    }
    if (error) {
        // The worker returns right after reporting the error and holds its own shares of what it
        // uses. Destroying a joinable `std::thread` would end the process.
        thread.detach();
        return Error{ErrorCode::Failed, *error};
    }
    // The constructor is private, which rules out `make_shared`. The members need no locks yet, as
    // no other thread has the handle.
    std::shared_ptr<Store> store(new Store());
    store->m_thread = std::move(thread);
    store->m_sender = std::move(queue);
    return store;
}

void Store::renew_connection_after(std::chrono::milliseconds idle) {
    std::lock_guard lock(m_sender_lock);
    if (m_sender) m_sender->renew_after_ms = idle.count();
}

Result<Json> Store::execute(const std::string& sql, const Json& params) { return send(StoreRequest{sql, params, {}}); }

Result<Json> Store::transaction(std::vector<StoreStep> steps) {
    return send(StoreRequest{"", Json::array(), {}, std::move(steps)});
}

Result<Json> Store::send(StoreRequest req) {
    // Held until the reply is in, so one request is under way at a time, and `close` waits for it
    // before taking the sender away.
    std::lock_guard lock(m_sender_lock);
    if (!m_sender) return Error{ErrorCode::Failed, "the local store is closing"};
    // Taken before the request is moved into the queue, since the promise goes with it.
    auto reply = req.reply.get_future();
    if (!m_sender->send(std::move(req))) return Error{ErrorCode::Failed, "the local store has stopped"};
    StoreReply r;
    try {
        r = reply.get();
    } catch (const std::future_error&) {
        return Error{ErrorCode::Failed, "the local store stopped while running a statement"};
    }
    if (!r.ok) return Error{ErrorCode::Failed, r.error};
    return std::move(r.rows);
}

// Takes the first entry of the first row and ignores the rest. Text is parsed as JSON, so "[1,2]"
// gives a list and plain words give an error; a number such as 7 passes unchanged.
Result<std::optional<Json>> Store::query_json(const std::string& sql, const Json& params) {
    auto rows = execute(sql, params);
    if (!rows) return rows.error();
    const Json& first = rows.value();
    if (!first.is_array() || first.empty() || !first[0].is_object() || first[0].empty()) return std::optional<Json>();
    const Json& v = first[0].begin().value();
    // SQL NULL gives no value, whereas the text "null" is parsed below into a value that is JSON
    // null.
    if (v.is_null()) return std::optional<Json>();
    if (v.is_string()) {
        try {
            return std::optional<Json>(Json::parse(v.get<std::string>()));
        } catch (const Json::parse_error& e) {
            return Error{ErrorCode::Failed, std::string("the store returned malformed JSON: ") + e.what()};
        }
    }
    return std::optional<Json>(v);
}

Result<std::optional<std::string>> Store::query_text(const std::string& sql, const Json& params) {
    auto rows = execute(sql, params);
    if (!rows) return rows.error();
    // Not const, so that a long document's text can be moved out below rather than copied.
    Json& first = rows.value();
    if (!first.is_array() || first.empty() || !first[0].is_object() || first[0].empty())
        return std::optional<std::string>();
    Json& v = first[0].begin().value();
    if (v.is_null()) return std::optional<std::string>();
    if (v.is_string()) return std::optional<std::string>(std::move(v.get_ref<std::string&>()));
    return std::optional<std::string>(v.dump());
}

// Can be called again: the swaps leave both members empty, so a second call finds nothing to close
// or join.
void Store::close() {
    std::shared_ptr<StoreQueue> sender;
    {
        std::lock_guard lock(m_sender_lock);
        sender.swap(m_sender);
    }
    // Must come before the join, as the worker leaves its loop once the queue is closed and empty.
    if (sender) sender->close_sender();
    std::optional<std::thread> thread;
    {
        std::lock_guard lock(m_thread_lock);
        thread.swap(m_thread);
    }
    if (thread && thread->joinable()) {
        thread->join();
        if (sender && sender->panicked) log_error(kTarget, "the local store's thread panicked before it could close");
    }
}

Store::~Store() { close(); }

}  // namespace br
