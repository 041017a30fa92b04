// The page's four peer commands. Joining waits up to the connect time-out per
// resolved address, so it runs off the window's thread.
#include "dispatcher.hpp"
#include "peer_commands.hpp"
#include "peer.hpp"

namespace br {

// Every handler reads its state and arguments first and returns the first error it meets, so a bad
// argument is refused before any peer function runs.
void register_peer_commands(Dispatcher& d) {
    d.add("peer_host", Runs::Sync, [](App& app, const Args& a) -> Result<Json> {
        auto state = app.managed<peer::PeerState>("state", a.command());
        if (!state) return state.error();
        // A missing `port` travels on as an empty optional, not as 0: host then listens on the
        // default port, 47800, while 0 gets a free port picked for it.
        auto port = a.optional_arg<std::uint16_t>("port");
        if (!port) return port.error();
        return peer::host(app, state.value(), port.value());
    });
    d.add("peer_join", Runs::Async, [](App& app, const Args& a) -> Result<Json> {
        auto state = app.state_in_task<peer::PeerState>("brindlemar_desktop_lib::peer::PeerState");
        auto address = a.arg<std::string>("address");
        if (!address) return address.error();
        if (auto joined = peer::join(app, state, address.value()); !joined) return joined.error();
        return Json(nullptr);
    });
    d.add("peer_send", Runs::Sync, [](App& app, const Args& a) -> Result<Json> {
        auto managed = app.managed<peer::PeerState>("state", a.command());
        if (!managed) return managed.error();
        const auto& state = managed.value();
        // `lines` sends several in one write; a caller of one line passes `line`.
        auto lines = a.optional_arg<std::vector<std::string>>("lines");
        if (!lines) return lines.error();
        Result<void> sent;
        // The test is for presence, not content: an empty list still takes this branch, and when
        // both arguments are passed `line` is not even read.
        if (lines.value()) {
            sent = peer::send(app, state, *lines.value());
        } else {
            auto line = a.arg<std::string>("line");
            if (!line) return line.error();
            sent = peer::send(app, state, line.value());
        }
        if (!sent) return sent.error();
        return Json(nullptr);
    });
    d.add("peer_disconnect", Runs::Sync, [](App& app, const Args& a) -> Result<Json> {
        auto state = app.managed<peer::PeerState>("state", a.command());
        if (!state) return state.error();
        // The text becomes the reason in the page's `peer:disconnected` event. With no link or
        // offer open nothing is reported, and the command still answers null.
        peer::disconnect(app, *state.value(), "you left the game");
        return Json(nullptr);
    });
}

}  // namespace br
