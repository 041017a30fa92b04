#pragma once
// One call from the page, whichever transport carried it (the window's
// message handler or the preview server): the permission decision, then the
// shell's own plugin commands or the command dispatcher. Every call is
// answered exactly once.
#include "app.hpp"
#include "dispatcher.hpp"
#include "permissions.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace br::shell {

// What only a transport with a window can do.
class NativeDialogs {
public:
    virtual ~NativeDialogs() = default;
    // Answers the chosen path (or paths), or null when the user cancels.
    virtual void open(const Json& options, ReplyFn reply) = 0;
    virtual void save(const Json& options, ReplyFn reply) = 0;
};

class Bridge {
public:
    Bridge(App& app, const Dispatcher& dispatcher, std::string vendor_host);

    void set_dialogs(std::shared_ptr<NativeDialogs> dialogs) { m_dialogs = std::move(dialogs); }

    // Holds every call until open(): a transport that takes calls while
    // setup still runs makes them wait, on their own threads, for it to end.
    // A new bridge is open.
    void hold();
    void open();

    // Takes the arguments by value: a long document is moved to the command, not copied.
    void call(const std::string& name, Json args, const Caller& caller, ReplyFn reply);

private:
    void plugin(const std::string& name, const Json& args, ReplyFn& reply);

    App& m_app;
    const Dispatcher& m_dispatcher;
    std::string m_vendor_host;
    std::shared_ptr<NativeDialogs> m_dialogs;
    std::atomic<std::uint64_t> m_next_listener{1};
    std::mutex m_gate_mutex;
    std::condition_variable m_gate;
    bool m_open = true;
};

}  // namespace br::shell
