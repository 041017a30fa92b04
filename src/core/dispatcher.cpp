#include "dispatcher.hpp"

#include "logging.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace br {

// One thread that runs the ordered calls one after another, started with the
// first of them. At the end it runs what is still queued, so every call is
// answered, and is waited for.
class OrderedWorker {
public:
    ~OrderedWorker() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    void post(std::function<void()> task) {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        m_cv.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [&] { return m_closed || !m_tasks.empty(); });
            if (m_tasks.empty()) return;
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_tasks;
    bool m_closed = false;
    std::thread m_thread;
};

Dispatcher::Dispatcher() : m_worker(std::make_shared<OrderedWorker>()) {}
Dispatcher::~Dispatcher() = default;

void Dispatcher::add_ordered(const std::function<void(Dispatcher&)>& add_all) {
    Dispatcher part;
    add_all(part);
    for (auto& [name, entry] : part.m_commands)
        add(name, entry.runs == Runs::Sync ? Runs::Ordered : entry.runs, std::move(entry.handler));
}

void Dispatcher::add(const std::string& name, Runs runs, Handler handler) {
    m_commands[name] = Entry{runs, std::move(handler)};
}

Reply run_handler(const Handler& handler, App& app, const std::string& name, const Json& args) {
    try {
        Args a(args, name);
        Result<Json> r = handler(app, a);
        if (!r) return Reply::failure(r.error());
        return Reply::success(std::move(r).value());
    } catch (const std::exception& e) {
        log_error("brindlemar_desktop_lib", "command " + name + " failed: " + e.what());
        return Reply::failure(Error{ErrorCode::Internal, e.what()});
    }
}

bool Dispatcher::invoke(App& app, const std::string& name, Json args, ReplyFn reply) const {
    auto it = m_commands.find(name);
    if (it == m_commands.end()) return false;
    if (it->second.runs == Runs::Sync) {
        reply(run_handler(it->second.handler, app, name, args));
        return true;
    }
    // The arguments are let go before the reply goes out: a transport that
    // gives memory back after a large request must find theirs freed.
    auto task = [&app, handler = it->second.handler, name, args = std::move(args), reply = std::move(reply)]() mutable {
        Reply r = run_handler(handler, app, name, args);
        args = Json();
        reply(std::move(r));
    };
    if (it->second.runs == Runs::Ordered) {
        m_worker->post(std::move(task));
        return true;
    }
    // Detached: nobody waits for the task; it answers through its reply end.
    std::thread(std::move(task)).detach();
    return true;
}

std::vector<std::string> Dispatcher::names() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : m_commands) out.push_back(k);
    return out;
}

}  // namespace br
