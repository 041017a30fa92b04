#pragma once
// Routes a command name to its handler. Names match exactly. A synchronous
// command runs on the caller's thread and has answered when `invoke` returns;
// an asynchronous one runs on a thread of its own (engine requests may wait
// half an hour, so they must never queue behind each other in a fixed pool);
// an ordered one runs on the dispatcher's one worker thread, after every
// ordered call made before it (commands that wait on the store must not hold
// up the window, yet a save and the list that follows keep their order).
#include "app.hpp"
#include "command.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace br {

enum class Runs { Sync, Async, Ordered };

// A handler answers with its value or an `Error`; one that returns a `Json`
// converts as it is.
using Handler = std::function<Result<Json>(App&, const Args&)>;

class Dispatcher {
public:
    Dispatcher();
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    void add(const std::string& name, Runs runs, Handler handler);

    // Adds what `add_all` registers, its synchronous commands made ordered.
    void add_ordered(const std::function<void(Dispatcher&)>& add_all);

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
    std::shared_ptr<class OrderedWorker> m_worker;
};

// Runs a handler under the one filter that turns failures into error replies.
Reply run_handler(const Handler& handler, App& app, const std::string& name, const Json& args);

}  // namespace br
