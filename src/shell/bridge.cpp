/*
 * Takes one page call through the gate, the permission decision and then its handler. A waiting
 * call is let through by open(), decide() sorts it, and it ends in a refusal text, the command
 * dispatcher or plugin(). The save dialog also links to the exports: the path it answers is
 * recorded in the application's SaveGrants before the page learns it.
 */
#include "bridge.hpp"

#include "build_info.hpp"
#include "logging.hpp"
#include "opener.hpp"
#include "save_grants.hpp"

namespace br::shell {

Bridge::Bridge(App& app, const Dispatcher& dispatcher, std::string vendor_host)
    : m_app(app), m_dispatcher(dispatcher), m_vendor_host(std::move(vendor_host)) {}

void Bridge::hold() {
    std::lock_guard lock(m_gate_mutex);
    m_open = false;
}

void Bridge::open() {
    {
        std::lock_guard lock(m_gate_mutex);
        m_open = true;
    }
    // All waiters are woken, since several transport threads may be held at once, and after the
    // lock is dropped, so they need not queue behind this thread.
    m_gate.notify_all();
}

void Bridge::call(const std::string& name, Json args, const Caller& caller, ReplyFn reply) {
    {
        // The lock covers only the wait. Kept longer, it would make one slow command block all
        // other calls, and hold() and open() too. The thread that is to call open() must not make
        // a call while the gate is held, or it waits for itself.
        std::unique_lock lock(m_gate_mutex);
        m_gate.wait(lock, [&] { return m_open; });
    }
    switch (decide(name, caller)) {
        case Decision::Refused: reply(Reply::failure(not_allowed_text(name))); return;
        case Decision::Dispatch:
            // A false from invoke() means that no command has this name, and the answer is made
            // here.
            if (!m_dispatcher.invoke(m_app, name, std::move(args), reply)) reply(Reply::failure(not_found_text(name)));
            return;
        case Decision::Plugin: plugin(name, args, reply); return;
    }
}

void Bridge::plugin(const std::string& name, const Json& args, ReplyFn& reply) {
    // Arguments that are not an object are read as an empty one, so the lookups below find no
    // keys. The const reference keeps the temporary alive to the end of the function.
    const Json& a = args.is_object() ? args : Json::object();
    if (name == "plugin:event|listen") {
        // Listeners live in the page; the host pushes every event and the
        // page's registry hands it to whoever listens.
        reply(Reply::success(m_next_listener++));
    } else if (name == "plugin:event|unlisten") {
        reply(Reply::success(nullptr));
    } else if (name == "plugin:log|log") {
        log_from_page(a);
        reply(Reply::success(nullptr));
    } else if (name == "plugin:opener|open_url") {
        // A missing or non-string address becomes the empty string, which url_in_scope() turns
        // down.
        std::string url = a.contains("url") && a["url"].is_string() ? a["url"].get<std::string>() : "";
        if (!url_in_scope(url, m_vendor_host)) {
            reply(Reply::failure("Not allowed to open url " + url));
            return;
        }
        std::string err = spawn_opener(url);
        reply(err.empty() ? Reply::success(nullptr) : Reply::failure(err));
    } else if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
        if (!m_dialogs) {
            reply(Reply::failure("native dialogs are not available without a window"));
            return;
        }
        // The options may come under an "options" key or as the arguments themselves.
        const Json options = a.contains("options") ? a["options"] : a;
        if (name == "plugin:dialog|open") {
            m_dialogs->open(options, reply);
            return;
        }
        // The chosen path is the one place an export may then write. The
        // dialog may answer after the host began to end: the callback holds
        // the grants weakly and never reaches back into the handle.
        std::weak_ptr<SaveGrants> grants = m_app.find<SaveGrants>();
        // The grant is made before the reply, so an export the page starts on receiving the path
        // finds it. A cancel answers null, which is no string, and grants nothing.
        m_dialogs->save(options, [grants, reply](Reply r) {
            if (r.ok && r.value.is_string())
                if (auto g = grants.lock()) g->grant(r.value.get<std::string>());
            reply(std::move(r));
        });
    } else if (name == "plugin:app|version") {
        reply(Reply::success(kVersion));
    } else if (name == "plugin:app|name") {
        reply(Reply::success(kProductName));
    } else if (name == "plugin:app|identifier") {
        reply(Reply::success(kIdentifier));
    } else {
        // Granted commands without a branch above end here: "plugin:window|title" passes decide()
        // and is then answered "not found".
        reply(Reply::failure(not_found_text(name)));
    }
}

}  // namespace br::shell
