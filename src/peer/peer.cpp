/*
 * Runs a two-player link over TCP, one line per message. Offering listens and hands the socket to
 * a detached thread that accepts one connection; joining connects first; both then read lines in
 * the same session loop and emit them as app events until the link ends. The shared state holds
 * the socket that commands write to or shut down, and a generation number that offering, joining
 * and disconnecting raise. A thread whose number is out of date logs and leaves the newer link
 * alone, so the number must be raised before a link is taken down.
 */
#include "peer.hpp"

#include "logging.hpp"
#include "text.hpp"
#include "utf8.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace br::peer {

namespace {

// The default is evaluated at each call, so it reads errno as it stands there. Call it before
// anything else that may change errno, such as a close or a log write.
std::string cause(int err = errno) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

void info(const std::string& m) { log_info(kTarget, m); }
void warn(const std::string& m) { log_warn(kTarget, m); }
void error(const std::string& m) { log_error(kTarget, m); }

// Emitting happens on detached threads too, where an escaping exception would end the whole
// program, so a failure is logged and the caller carries on.
void emit_logged(App& app, const std::string& event, const Json& payload, const char* failure) {
    try {
        app.emit(event, payload);
    } catch (const std::exception& e) {
        error(failure + std::string(e.what()));
    }
}

std::string address_text(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (sa->sa_family == AF_INET6) {
        auto* in = reinterpret_cast<const sockaddr_in6*>(sa);
        ::inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
        // Brackets go round an IPv6 address so that its own colons are not confused with the one
        // before the port.
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(in->sin6_port));
    }
    return "an unknown address";
}

std::string remote_address(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "an unknown address";
    return address_text(reinterpret_cast<sockaddr*>(&ss));
}

void no_delay(int fd) {
    int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        warn("cannot disable Nagle on the peer socket: " + cause());
}

// The end of a reader, or of an accept thread whose wait failed.
void link_ended(App& app, PeerState& state, std::uint64_t generation, const std::string& reason) {
    // A newer command has moved the generation on and deals with the old link itself, so nothing
    // is taken or emitted here.
    if (state.generation.load() != generation) {
        info("a previous peer link ended after being replaced: " + reason);
        return;
    }
    if (auto link = state.take_link()) {
        if (link->stream) link->stream->shutdown_and_close();
        if (link->listener) link->listener->shutdown_and_close();
    }
    info("peer link ended: " + reason);
    emit_logged(app, "peer:disconnected", Json{{"reason", reason}}, "cannot report the peer disconnection: ");
}

// Ready also covers a hang-up or an error on the descriptor, because poll counts those as events;
// the read or the SO_ERROR check that follows finds out which.
enum class Waited { Ready, TimedOut, Failed };

Waited wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, timeout_ms);
        if (n > 0) return Waited::Ready;
        if (n == 0) return Waited::TimedOut;
        if (errno != EINTR) return Waited::Failed;
    }
}

// Whether a received line is the handshake message this side waits for:
// the offering side sends the offer and the joining side answers it, so an
// offer waits for an accept and a join for the offer. Only the kind is read
// here; the page checks the message whole, and answers another version of
// the protocol itself.
bool opens_handshake(const std::string& line, bool hosting) {
    // With exceptions off, a text that is not JSON comes back as a discarded value, which is no
    // object and so counts as no handshake.
    Json message = Json::parse(line, nullptr, false);
    if (!message.is_object()) return false;
    auto kind = message.find("kind");
    return kind != message.end() && *kind == (hosting ? "accept" : "offer");
}

// Reads one connected link until it ends. Either side gives the other a
// deadline for its handshake message: a stranger or a port scan must not
// hold an offer, whether it says nothing or only lines that start no game,
// nor keep a joining player waiting on a port that offers nothing. Lines
// before the handshake still reach the page, which refuses what it cannot
// read.
void run_session(App& app, const std::shared_ptr<PeerState>& state, Socket connection, std::uint64_t generation,
                 bool hosting) {
    emit_logged(app, "peer:connected", Json{{"address", remote_address(connection.fd())}, {"hosting", hosting}},
                "cannot report the peer connection: ");
    // Reading goes through a duplicate, and the link in the state holds another one. Closing one
    // descriptor leaves the socket open, so ending the link from outside takes a shutdown, which
    // acts on the socket itself and wakes a blocked read.
    Socket reader(::dup(connection.fd()));
    if (!reader) {
        std::string why = cause();
        error("cannot read from the peer socket: " + why);
        link_ended(app, *state, generation, "the connection could not be read: " + why);
        return;
    }
    std::string reason;
    std::string line;
    char buffer[8192];
    bool heard = false;
    auto handshake_deadline = std::chrono::steady_clock::now() + state->handshake_timeout;
    LineMeter meter(state->line_budget, LineMeter::Clock::now());
    // Handles one line; false means that reason is set and the session must end. The budget is
    // charged first and with the line's newline included, so blank lines use it up too.
    auto deliver = [&](std::string text) -> bool {
        if (auto over = meter.take(text.size(), LineMeter::Clock::now()); over != LineMeter::Over::No) {
            // One record for the whole refusal: the rest is never read.
            reason = overdrawn(state->line_budget, over);
            warn("refusing everything after " + std::to_string(meter.lines_taken()) + " lines (" +
                 std::to_string(meter.bytes_taken()) + " bytes) from the other player: " + reason);
            return false;
        }
        if (!is_valid_utf8(text)) {
            reason = "the connection failed: stream did not contain valid UTF-8";
            return false;
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty()) return true;
        heard = heard || opens_handshake(text, hosting);
        emit_logged(app, "peer:message", Json{{"line", std::move(text)}},
                    "cannot deliver a peer message to the window: ");
        return true;
    };
    while (reason.empty()) {
        // Until the handshake each wait gets what is left of one fixed deadline, so a trickle of
        // other lines cannot extend it. A failed wait falls through to read, which reports the
        // cause.
        if (!heard) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(handshake_deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0 ||
                wait_for(reader.fd(), POLLIN, static_cast<int>(left.count())) == Waited::TimedOut) {
                reason = hosting ? "the other player did not start the game in time"
                                 : "nothing there offered a match in time";
                break;
            }
        }
        ssize_t n = ::read(reader.fd(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            reason = "the connection failed: " + cause();
            break;
        }
        if (n == 0) {
            if (!line.empty() && !deliver(std::move(line))) break;
            reason = "the other player closed the connection";
            break;
        }
        std::size_t start = 0;
        // A read may end in mid-line or hold several lines. With ab arriving first and then c, a
        // newline and de, the line abc is delivered and de stays in line for the next read.
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            if (buffer[i] != '\n') continue;
            line.append(buffer + start, i + 1 - start);
            start = i + 1;
            if (line.size() > MAX_PEER_LINE) break;
            if (!deliver(std::exchange(line, std::string()))) break;
        }
        if (!reason.empty()) break;
        // Skipped when the loop stopped at an overlong line, whose size already decides the
        // reason. The limit counts the newline, which matches send: it takes texts shorter than
        // MAX_PEER_LINE, so text and newline just fit.
        if (line.size() <= MAX_PEER_LINE) line.append(buffer + start, static_cast<std::size_t>(n) - start);
        if (line.size() > MAX_PEER_LINE)
            reason = "the other player sent a line longer than " + std::to_string(MAX_PEER_LINE) + " bytes";
    }
    reader.reset();
    link_ended(app, *state, generation, reason);
}

// Counted before its thread starts, let go when the thread body ends.
struct Running {
    PeerState& state;
    ~Running() { --state.threads; }
};

// Waits for the one player of an offer and then serves the session on the same thread, so the
// thread is counted once for both. The shared_ptr keeps the state alive while the thread runs
// detached; app is held by reference and must outlive it.
void accept_thread(App& app, std::shared_ptr<PeerState> state, Socket listener, std::uint64_t generation) {
    // Declared first so that it is destroyed last among the locals: on every return the count
    // drops after the sockets declared below are gone. It pairs with the increment in
    // record_for_command.
    Running running{*state};
    int fd;
    do fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        std::string why = cause();
        listener.reset();
        link_ended(app, *state, generation, "nobody could connect: " + why);
        return;
    }
    Socket connection(fd);
    listener.reset();  // one offer accepts exactly one connection
    // A connection can slip in just as the offer is withdrawn. This check is an early way out;
    // set_link repeats it under the lock, and that one decides.
    if (state->generation.load() != generation) {
        info("a peer arrived after the offer was withdrawn; closing");
        connection.shutdown_and_close();
        return;
    }
    no_delay(connection.fd());
    Socket writer(::dup(connection.fd()));
    if (!writer) {
        link_ended(app, *state, generation, "the connection could not be used: " + cause());
        return;
    }
    // On success this replaces the offer's link, and with it the duplicate listener that host
    // recorded, so the port stops listening from here on.
    switch (state->set_link(std::move(writer), std::nullopt, generation)) {
        case Recorded::Yes: break;
        case Recorded::Stale:
            info("a peer arrived after the offer was withdrawn; closing");
            connection.shutdown_and_close();
            return;
        case Recorded::Poisoned: error("cannot record the peer link: peer state is poisoned"); return;
    }
    run_session(app, state, std::move(connection), generation, true);
}

// Unicode white space, and the byte-order mark a pasted text may begin with.
bool is_space(char32_t c) { return is_white_space(c) || c == 0xFEFF; }

// The typed text without the white space at its ends, and whether white
// space is left inside it. Two scans, no backtracking: a pasted address may
// carry any number of spaces.
struct Trimmed {
    std::string text;
    bool inner_space = false;
};

Trimmed trim(const std::string& s) {
    const std::string_view typed = trim_white_space(s, is_space);
    char32_t cp;
    for (std::size_t i = 0; i < typed.size();) {
        std::size_t n = utf8_sequence(typed, i, cp);
        if (n != 0 && is_space(cp)) return {std::string(typed), true};
        i += n == 0 ? 1 : n;  // a stray byte counts as a character of the address
    }
    return {std::string(typed), false};
}

// Four dotted decimal numbers, each at most 255 and without leading zeros:
// exactly what inet_pton takes for IPv4.
bool is_bare_ipv4(const std::string& s) {
    in_addr a{};
    return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// Splits "host:port" or "[v6]:port"; nullopt when there is no port.
std::optional<std::pair<std::string, std::string>> split_host_port(const std::string& target) {
    // The last colon parts host and port: host:80 gives host and 80, and [a:b]:80 gives a:b and
    // 80. Without brackets a:b:80 is refused, because it is unclear where the address would end.
    auto colon = target.rfind(':');
    if (colon == std::string::npos || colon + 1 == target.size()) return std::nullopt;
    std::string host = target.substr(0, colon), port = target.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        return std::nullopt;
    if (host.empty()) return std::nullopt;
    return std::make_pair(host, port);
}

enum class Connected { Yes, Refused, Failed };

// Connects without blocking so that limit bounds the wait, where a blocking connect would follow
// the system's own timeout. out is filled on success only.
Connected connect_within(const addrinfo* ai, std::chrono::milliseconds limit, Socket& out) {
    Socket s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    std::string where = address_text(ai->ai_addr);
    auto failed = [&](int err) {
        info("cannot reach " + where + ": " + cause(err));
        return err == ECONNREFUSED ? Connected::Refused : Connected::Failed;
    };
    if (!s) return failed(errno);
    if (::connect(s.fd(), ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return failed(errno);
        Waited w = wait_for(s.fd(), POLLOUT, static_cast<int>(limit.count()));
        if (w == Waited::TimedOut) return failed(ETIMEDOUT);
        // Writable means that the attempt is over, not that it worked; SO_ERROR holds the outcome.
        int err = 0;
        socklen_t len = sizeof err;
        if (w == Waited::Failed || ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) return failed(err);
    }
    // Back to blocking: run_session reads without polling once the handshake is heard, and a
    // non-blocking read with nothing there would end the link as failed.
    int flags = ::fcntl(s.fd(), F_GETFL);
    ::fcntl(s.fd(), F_SETFL, flags & ~O_NONBLOCK);
    out = std::move(s);
    return Connected::Yes;
}

// Records the link of an offer or a join, and counts the thread about to
// serve it. Another peer command that ran meanwhile made it stale.
Result<void> record_for_command(PeerState& state, std::optional<Socket> stream, std::optional<Socket> listener,
                                std::uint64_t generation) {
    // The count goes up here, before the thread exists, so that it already includes the thread
    // when the command returns. Refused links are not counted, as no thread follows.
    switch (state.set_link(std::move(stream), std::move(listener), generation)) {
        case Recorded::Yes: ++state.threads; return {};
        case Recorded::Stale: return failed("another peer command came first; try again");
        case Recorded::Poisoned: return failed("peer state is poisoned");
    }
    return {};
}

}  // namespace

// Keeps two allowances, lines and bytes, that refill with time up to a ceiling. With 10 lines at
// once and 2 a second, an empty meter holds 6 after three seconds and 10, not 20, after ten. A
// refused line takes nothing from either.
LineMeter::Over LineMeter::take(std::size_t size, Clock::time_point now) {
    if (now > m_at) {
        double seconds = std::chrono::duration<double>(now - m_at).count();
        m_lines = std::min(m_budget.lines, m_lines + seconds * m_budget.lines_per_second);
        m_bytes = std::min(m_budget.bytes, m_bytes + seconds * m_budget.bytes_per_second);
        m_at = now;
    }
    if (m_lines < 1) return Over::Lines;
    if (m_bytes < static_cast<double>(size)) return Over::Bytes;
    m_lines -= 1;
    m_bytes -= static_cast<double>(size);
    ++m_lines_taken;
    m_bytes_taken += size;
    return Over::No;
}

std::string overdrawn(const LineBudget& budget, LineMeter::Over over) {
    auto whole = [](double n) { return std::to_string(static_cast<std::uint64_t>(n)); };
    if (over == LineMeter::Over::Lines)
        return "the other player sent more lines than a game needs (over " + whole(budget.lines) + " at once, or " +
               whole(budget.lines_per_second) + " a second)";
    return "the other player sent more than a game needs (over " + whole(budget.bytes) + " bytes at once, or " +
           whole(budget.bytes_per_second) + " a second)";
}

void Socket::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

void Socket::shutdown_and_close() {
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
    reset();
}

// Checks the generation and changes the link under one lock, so another thread's take_link or
// set_link cannot come between the two. A poisoned state refuses every link.
Recorded PeerState::set_link(std::optional<Socket> stream, std::optional<Socket> listener, std::uint64_t gen) {
    std::lock_guard lock(link_mutex);
    if (poisoned) return Recorded::Poisoned;
    if (generation.load() != gen) return Recorded::Stale;
    if (link) {
        // A withdrawn offer's accept must wake, so its listener is shut down.
        if (link->listener) link->listener->shutdown_and_close();
        link->stream.reset();
    }
    link = PeerLink{std::move(stream), std::move(listener)};
    return Recorded::Yes;
}

std::optional<PeerLink> PeerState::take_link() {
    std::lock_guard lock(link_mutex);
    if (poisoned) return std::nullopt;
    // Moving from an optional leaves it engaged with an emptied link, so the reset is needed for
    // later calls to see that there is none.
    std::optional<PeerLink> taken = std::move(link);
    link.reset();
    return taken;
}

void disconnect(App& app, PeerState& state, const std::string& reason) {
    // Raised before the link is taken: the reader or accept thread woken by the shutdown below
    // then finds itself out of date and does not report a second disconnection. With no link
    // recorded nothing is emitted.
    ++state.generation;
    auto link = state.take_link();
    if (!link) return;
    if (link->stream) link->stream->shutdown_and_close();
    // Shutting the listening socket down wakes the accept thread's wait.
    if (link->listener) link->listener->shutdown_and_close();
    emit_logged(app, "peer:disconnected", Json{{"reason", reason}}, "cannot report the peer disconnection: ");
}

// Lists where another player may reach this port: first the address of the outgoing route, then
// the other IPv4 interfaces, and loopback last for a player on the same machine.
std::vector<std::string> local_addresses(std::uint16_t port) {
    std::optional<std::string> outbound;
    {
        Socket udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in any{};
        any.sin_family = AF_INET;
        sockaddr_in probe{};
        probe.sin_family = AF_INET;
        probe.sin_port = htons(80);
        ::inet_pton(AF_INET, "203.0.113.1", &probe.sin_addr);
        sockaddr_in local{};
        socklen_t len = sizeof local;
        char text[INET_ADDRSTRLEN] = {};
        // A datagram socket's connect only picks a route: nothing is sent.
        if (udp && ::bind(udp.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
            ::connect(udp.fd(), reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0 &&
            ::getsockname(udp.fd(), reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET &&
            ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
            outbound = text;
    }
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        warn("cannot list this machine's network addresses: " + cause());
    } else {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
            if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            if (std::find(found.begin(), found.end(), text) == found.end()) found.emplace_back(text);
        }
        ::freeifaddrs(list);
    }
    // Erasing first moves the address to the front without listing it twice, and it is still
    // listed if getifaddrs failed or left it out.
    if (outbound) {
        std::erase(found, *outbound);
        found.insert(found.begin(), *outbound);
    }
    std::vector<std::string> out;
    out.reserve(found.size() + 1);
    for (auto& a : found) out.push_back(a + ":" + std::to_string(port));
    out.push_back("127.0.0.1:" + std::to_string(port));
    return out;
}

Result<Json> host(App& app, const std::shared_ptr<PeerState>& state, std::optional<std::uint16_t> requested) {
    disconnect(app, *state, "starting a new game");
    std::uint16_t port = requested.value_or(DEFAULT_PEER_PORT);
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return failed("cannot listen on port " + std::to_string(port) + ": " + cause());
    int one = 1;
    ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.fd(), SOMAXCONN) != 0)
        return failed("cannot listen on port " + std::to_string(port) + ": " + cause());
    // Asked back because a requested port of 0 lets the system choose one, and the other player
    // needs the real number.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&bound), &len) != 0)
        return failed("cannot read the listening port: " + cause());
    std::uint16_t actual = ntohs(bound.sin_port);
    // Raised again after disconnect, so this offer has a number of its own. If that is 7 and
    // another command makes it 8 before the link is recorded, set_link answers Stale and no thread
    // starts.
    std::uint64_t generation = ++state->generation;
    Socket handle(::dup(listener.fd()));
    if (!handle) return failed("cannot hold the socket: " + cause());
    if (auto recorded = record_for_command(*state, std::nullopt, std::move(handle), generation); !recorded)
        return recorded.error();
    std::thread(accept_thread, std::ref(app), state, std::move(listener), generation).detach();
    return Json{{"port", actual}, {"addresses", local_addresses(actual)}};
}

// Connects on the caller's thread, so it blocks while names are resolved and addresses tried, and
// returns failures as text for the player. The session thread starts only once a connection
// stands.
Result<void> join(App& app, const std::shared_ptr<PeerState>& state, const std::string& address) {
    disconnect(app, *state, "joining another game");
    auto [typed, inner_space] = trim(address);
    if (typed.empty()) return failed("Type the address the other player read out, like 192.168.1.20:47800.");
    // A bare IPv4 address gets the default port; a host name must bring its own, or
    // split_host_port refuses it.
    std::string target = is_bare_ipv4(typed) ? typed + ":" + std::to_string(DEFAULT_PEER_PORT) : typed;
    // No address or host name holds white space or a NUL: such a text never
    // goes to the resolver (which would read it only up to the NUL).
    bool unusable = inner_space || typed.find('\0') != std::string::npos;
    auto parts = unusable ? std::nullopt : split_host_port(target);
    if (!parts)
        return failed("'" + typed + "' is not an address to join (invalid socket address). It should look like " +
                      "192.168.1.20:47800.");
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(parts->first.c_str(), parts->second.c_str(), &hints, &found); rc != 0)
        return failed("'" + typed + "' is not an address to join (" + ::gai_strerror(rc) +
                      "). It should look like 192.168.1.20:47800.");
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    if (!found) return failed("'" + typed + "' did not resolve to anything to connect to.");
    Socket connection;
    bool refused = false, connected = false;
    // Addresses are tried in the resolver's order, each with the full connect_timeout, so three
    // silent ones take three times that. One refusal among them is enough for the first message
    // below, since it shows that a machine answered.
    for (addrinfo* ai = found; ai && !connected; ai = ai->ai_next) {
        Connected c = connect_within(ai, state->connect_timeout, connection);
        connected = c == Connected::Yes;
        refused = refused || c == Connected::Refused;
    }
    if (!connected && refused)
        return failed("Nothing is offering a match at " + typed +
                      ". That machine answered, so this is not a firewall — check that they have pressed Offer a "
                      "match, and that the address includes the right port.");
    if (!connected)
        return failed("Could not reach " + typed +
                      ", and nothing answered. Check you are both on the same network, and that their firewall "
                      "lets Brindlemar accept connections. If it keeps failing, offer the match from this machine "
                      "instead and let them join you — only the player who offers needs to be reachable.");
    no_delay(connection.fd());
    Socket writer(::dup(connection.fd()));
    if (!writer) return failed("the connection could not be used: " + cause());
    std::uint64_t generation = ++state->generation;
    if (auto recorded = record_for_command(*state, std::move(writer), std::nullopt, generation); !recorded)
        return recorded.error();
    std::thread(
        [&app, state, generation](Socket c) {
            Running running{*state};
            run_session(app, state, std::move(c), generation, false);
        },
        std::move(connection))
        .detach();
    return {};
}

Result<void> send(App& app, const std::shared_ptr<PeerState>& state, const std::string& line) {
    return send(app, state, std::vector<std::string>{line});
}

Result<void> send(App& app, const std::shared_ptr<PeerState>& state, const std::vector<std::string>& lines) {
    // All lines are checked and joined before the first byte goes out, so a bad one anywhere in
    // the batch means nothing is sent.
    std::string framed;
    for (const auto& line : lines) {
        if (line.find('\n') != std::string::npos)
            return failed("a message must not contain a newline; the link frames on one");
        if (line.size() >= MAX_PEER_LINE)
            return failed("a message must be under " + std::to_string(MAX_PEER_LINE) + " bytes");
        framed += line;
        framed += '\n';
    }
    std::string failure;
    // Kept outside the block below, since disconnect locks link_mutex itself through take_link and
    // has to wait until the lock is released.
    std::uint64_t generation;
    {
        std::lock_guard lock(state->link_mutex);
        if (state->poisoned) return failed("peer state is poisoned");
        if (!state->link) return failed("there is no player connected");
        if (!state->link->stream) return failed("the other player has not connected yet");
        generation = state->generation.load();
        // Stays open while the lock is held: set_link and take_link need the same lock before the
        // recorded stream can be closed.
        int fd = state->link->stream->fd();
        // The write is bounded: a peer that stops reading must not hold the
        // lock, and with it every other peer command, for long.
        auto deadline = std::chrono::steady_clock::now() + state->send_timeout;
        std::size_t sent = 0;
        while (sent < framed.size() && failure.empty()) {
            // MSG_DONTWAIT applies to this call alone; setting O_NONBLOCK would also reach the
            // reader, whose duplicate shares the flag. MSG_NOSIGNAL turns a closed connection into
            // an error instead of a SIGPIPE that ends the program.
            ssize_t n = ::send(fd, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                failure = cause();
                break;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || wait_for(fd, POLLOUT, static_cast<int>(left.count())) == Waited::TimedOut)
                failure = "the other player has stopped taking what we send";
        }
    }
    // A failed write may have left half a line with the other player, so the link is ended rather
    // than used again.
    if (failure.empty()) return {};
    // Ended as a command ends it: the reader of this link then ends stale
    // and reports nothing more.
    if (state->generation.load() == generation) disconnect(app, *state, "cannot reach the other player: " + failure);
    return failed("cannot reach the other player: " + failure);
}

}  // namespace br::peer
