#pragma once
// Routes a command name to its handler. Names match exactly. A synchronous
// command runs on the caller's thread and has answered when `invoke` returns;
// an asynchronous one runs on a thread of its own (engine requests may wait
// half an hour, so they must never queue behind each other in a fixed pool).
#include "app.hpp"
#include "command.hpp"

#include <map>
#include <string>
#include <vector>

namespace br {

enum class Runs { Sync, Async };

using Handler = std::function<Json(App&, const Args&)>;

class Dispatcher {
public:
    void add(const std::string& name, Runs runs, Handler handler);

    // True when the name is known; the call is then answered exactly once
    // through `reply`. False leaves the call unanswered.
    bool invoke(App& app, const std::string& name, Json args, ReplyFn reply) const;

    std::vector<std::string> names() const;

private:
    struct Entry {
        Runs runs;
        Handler handler;
    };
    std::map<std::string, Entry, std::less<>> m_commands;
};

// Runs a handler under the one filter that turns failures into error replies.
Reply run_handler(const Handler& handler, App& app, const std::string& name, const Json& args);

// Every command the host offers the page.
void register_commands(Dispatcher& dispatcher);

}  // namespace br
