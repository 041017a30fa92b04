// The page's four peer commands. Joining waits up to the connect time-out per
// resolved address, so it runs off the window's thread.
#include "dispatcher.hpp"
#include "peer_commands.hpp"
#include "peer.hpp"

namespace br {

void register_peer_commands(Dispatcher& d) {
    d.add("peer_host", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto state = app.state<peer::PeerState>("state", a.command());
        return peer::host(app, state, a.optional<std::uint16_t>("port"));
    });
    d.add("peer_join", Runs::Async, [](App& app, const Args& a) -> Json {
        auto state = app.state_in_task<peer::PeerState>("brindlemar_desktop_lib::peer::PeerState");
        peer::join(app, state, a.get<std::string>("address"));
        return nullptr;
    });
    d.add("peer_send", Runs::Sync, [](App& app, const Args& a) -> Json {
        auto state = app.state<peer::PeerState>("state", a.command());
        // `lines` sends several in one write; a caller of one line passes `line`.
        if (auto lines = a.optional<std::vector<std::string>>("lines"))
            peer::send(app, state, *lines);
        else
            peer::send(app, state, a.get<std::string>("line"));
        return nullptr;
    });
    d.add("peer_disconnect", Runs::Sync, [](App& app, const Args& a) -> Json {
        peer::disconnect(app, *app.state<peer::PeerState>("state", a.command()), "you left the game");
        return nullptr;
    });
}

}  // namespace br
