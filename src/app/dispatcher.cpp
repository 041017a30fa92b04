/*
 * Keeps a map from command name to handler and runs each call through run_handler, which turns a
 * thrown Failure or std::exception into an error reply. add fills the map; invoke looks a name up
 * and answers on the caller's thread or on a detached one.
 */
#include "dispatcher.hpp"

#include "logging.hpp"

#include <thread>

namespace br {

void Dispatcher::add(const std::string& name, Runs runs, Handler handler) {
    // Adding a name again replaces its earlier entry.
    m_commands[name] = Entry{runs, std::move(handler)};
}

Reply run_handler(const Handler& handler, App& app, const std::string& name, const Json& args) {
    try {
        Args a(args, name);
        return Reply::success(handler(app, a));
    } catch (const Failure& f) {
        // A Failure goes back to the page without a log record; other std::exceptions are logged
        // as well.
        return Reply::failure(f.what());
    } catch (const std::exception& e) {
        log_error("brindlemar_desktop_lib", "command " + name + " failed: " + e.what());
        return Reply::failure(e.what());
    }
}

bool Dispatcher::invoke(App& app, const std::string& name, Json args, ReplyFn reply) const {
    auto it = m_commands.find(name);
    if (it == m_commands.end()) return false;
    if (it->second.runs == Runs::Sync) {
        reply(run_handler(it->second.handler, app, name, args));
        return true;
    }
    // Detached: nobody waits for the task; it answers through its reply end.
    std::thread([&app, handler = it->second.handler, name, args = std::move(args), reply = std::move(reply)]() {
        // The thread owns copies of all it needs except app, which must outlive it.
        reply(run_handler(handler, app, name, args));
    }).detach();
    return true;
}

std::vector<std::string> Dispatcher::names() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : m_commands) out.push_back(k);
    return out;
}

}  // namespace br
