// The peer link through real sockets. Offers listen on every interface, so
// this program runs in a network namespace of its own (see the CTest command).
#include "peer.hpp"
#include "test_common.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <thread>

namespace br::peer {
namespace {

using br::test::LogWatch;
using br::test::wait_until;

struct Recorder : EventSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
    void emit(const std::string& event, const Json& payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(event, payload);
    }
    std::vector<std::string> of(const std::string& event, const char* key) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& [e, p] : events)
            if (e == event) out.push_back(p[key].get<std::string>());
        return out;
    }
    std::size_t count(const std::string& event) {
        return of(event, event == "peer:connected" ? "address" : event == "peer:message" ? "line" : "reason").size();
    }
};

// One side of a link: its own state, app and event record.
struct Side {
    App app;
    std::shared_ptr<Recorder> events = std::make_shared<Recorder>();
    std::shared_ptr<PeerState> state = PeerState::create();
    Side() {
        app.set_events(events);
        state->connect_timeout = std::chrono::milliseconds(800);
    }
    // The link's threads reach this side's app: they must all have ended.
    ~Side() {
        disconnect(app, *state, "you left the game");
        EXPECT_TRUE(wait_until([&] { return state->threads.load() == 0; }));
    }
    std::vector<std::string> messages() { return events->of("peer:message", "line"); }
    std::vector<std::string> reasons() { return events->of("peer:disconnected", "reason"); }
    bool connected() {
        return wait_until([&] { return events->count("peer:connected") > 0; });
    }
    std::string error_of(const std::function<Result<void>()>& f) {
        auto r = f();
        return r ? "(no error)" : r.error().message;
    }
};

// A plain TCP client standing in for the other player, or the connection a
// plain listener took from a joining side.
struct RawPeer {
    struct Accepted {
        int fd;
    };
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    explicit RawPeer(Accepted taken) : fd(taken.fd) { EXPECT_LE(0, fd); }
    explicit RawPeer(std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    }
    ~RawPeer() { ::close(fd); }
    void write(const std::string& bytes) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    std::string read_line() {
        std::string got;
        char c;
        while (::read(fd, &c, 1) == 1 && c != '\n') got += c;
        return got;
    }
};

// A plain listener on loopback standing in for an offer; the kernel's
// backlog takes a joining side's connection before anything accepts it.
struct RawListener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::string address;
    RawListener() {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
        socklen_t size = sizeof at;
        EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at));
        EXPECT_EQ(0, ::listen(fd, 1));
        EXPECT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size));
        address = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    }
    ~RawListener() { ::close(fd); }
    RawPeer::Accepted take() { return {::accept(fd, nullptr, nullptr)}; }
};

// The two handshake messages as the pages write them.
const std::string an_offer = R"({"kind":"offer","protocol":"brindlemar.peer.v1","matchId":"m-1","matchLength":5,)"
                             R"("hostName":"Ann","hostSeat":"one"})";
const std::string an_accept = R"({"kind":"accept","protocol":"brindlemar.peer.v1","matchId":"m-1","guestName":"Ben"})";

// A call that must succeed; a refusal shows its text.
::testing::AssertionResult done(const Result<void>& r) {
    if (r) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.error().message;
}

std::uint16_t offer(Side& s, std::optional<std::uint16_t> port = 0) {
    return host(s.app, s.state, port).value()["port"].get<std::uint16_t>();
}

TEST(PeerLink, OfferListensOnTheDefaultPortOrTheOneChosenAndReadsOutLoopbackLast) {
    Side a;
    Json reply = host(a.app, a.state, std::nullopt).value();
    EXPECT_EQ(DEFAULT_PEER_PORT, reply["port"].get<int>());
    EXPECT_EQ("127.0.0.1:47800", reply["addresses"].back());
    std::uint16_t chosen = offer(a);
    EXPECT_NE(0, chosen);
    EXPECT_NE(DEFAULT_PEER_PORT, chosen);
}

// The CTest command adds a veth pair with 10.200.0.1 (the default route's
// side) and 10.200.1.1; without it only loopback is there.
TEST(PeerLink, ReadOutPutsTheOutboundAddressFirstOnceAndLoopbackLast) {
    auto list = local_addresses(5000);
    if (!std::getenv("BR_PEER_VETH")) {
        EXPECT_EQ(std::vector<std::string>{"127.0.0.1:5000"}, list);
        return;
    }
    EXPECT_EQ((std::vector<std::string>{"10.200.0.1:5000", "10.200.1.1:5000", "127.0.0.1:5000"}), list);
}

TEST(PeerLink, TwoStatesConnectAndExchangeLinesWhole) {
    Side a, b;
    std::uint16_t port = offer(a);
    EXPECT_EQ("the other player has not connected yet", a.error_of([&] { return send(a.app, a.state, "early"); }));
    EXPECT_TRUE(done(join(b.app, b.state, "  127.0.0.1:" + std::to_string(port) + "\t")));
    ASSERT_TRUE(a.connected());
    ASSERT_TRUE(b.connected());
    EXPECT_EQ(true, a.events->events.front().second["hosting"]);
    const std::string big(65535, 'x');
    const std::string tricky = "\"</script>\u2028é";
    EXPECT_TRUE(done(send(b.app, b.state, "hello")));
    EXPECT_TRUE(done(send(b.app, b.state, big)));
    EXPECT_TRUE(done(send(a.app, a.state, tricky)));
    ASSERT_TRUE(wait_until([&] { return a.messages().size() == 2 && b.messages().size() == 1; }));
    EXPECT_EQ("hello", a.messages()[0]);
    EXPECT_EQ(big, a.messages()[1]);
    EXPECT_EQ(tricky, b.messages()[0]);

    // A third machine finds the offer closed once the first one is recorded.
    Side c;
    EXPECT_NE(std::string::npos, c.error_of([&] {
                                      return join(c.app, c.state, "127.0.0.1:" + std::to_string(port));
                                  }).find("Nothing is offering a match at 127.0.0.1:"));

    // A new offer while connected ends the link on both sides.
    offer(a);
    EXPECT_EQ(std::vector<std::string>{"starting a new game"}, a.reasons());
    ASSERT_TRUE(wait_until([&] { return !b.reasons().empty(); }));
    EXPECT_EQ("the other player closed the connection", b.reasons()[0]);
    disconnect(b.app, *b.state, "you left the game");
    EXPECT_EQ("there is no player connected", b.error_of([&] { return send(b.app, b.state, "late"); }));
    EXPECT_EQ(1u, b.reasons().size()) << "no link, nothing to report";
}

// A side with two messages at once sends them in one call; the other side
// hears them one by one, in order. A batch with a line the link cannot frame
// is refused whole: none of it goes out.
TEST(PeerLink, SeveralLinesInOneSendArriveInOrderAndARefusedBatchSendsNothing) {
    Side a, b;
    std::uint16_t port = offer(a);
    EXPECT_TRUE(done(join(b.app, b.state, "127.0.0.1:" + std::to_string(port))));
    ASSERT_TRUE(a.connected());
    using Lines = std::vector<std::string>;
    EXPECT_EQ("a message must not contain a newline; the link frames on one", b.error_of([&] {
        return send(b.app, b.state, Lines{"first", "a\nb"});
    }));
    EXPECT_EQ("a message must be under 65536 bytes", b.error_of([&] {
        return send(b.app, b.state, Lines{"first", std::string(65536, 'x')});
    }));
    EXPECT_TRUE(done(send(b.app, b.state, Lines{"commit", "reveal"})));
    EXPECT_TRUE(done(send(b.app, b.state, "then")));
    ASSERT_TRUE(wait_until([&] { return a.messages().size() >= 3; }));
    EXPECT_EQ((Lines{"commit", "reveal", "then"}), a.messages());
}

TEST(PeerLink, ReaderFramesOnLineFeedsAndEndsOnOverlongOrInvalidLines) {
    struct Case {
        std::string bytes;
        std::vector<std::string> delivered;
        std::string reason;
    };
    const std::string longest(65535, 'y');
    const std::vector<Case> cases = {
        {"abc\r\nabc\nabc\r\r\n\r\n\nlast", {"abc", "abc", "abc", "last"}, "the other player closed the connection"},
        {longest + "\n", {longest}, "the other player closed the connection"},
        {longest + "y\n", {}, "the other player sent a line longer than 65536 bytes"},
        {std::string(70000, 'z'), {}, "the other player sent a line longer than 65536 bytes"},
        {"ok\n\xC3\x28\n", {"ok"}, "the connection failed: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        Side a;
        std::uint16_t port = offer(a);
        {
            RawPeer p(port);
            p.write(c.bytes);
            if (c.reason == "the other player closed the connection") ::shutdown(p.fd, SHUT_WR);
            ASSERT_TRUE(wait_until([&] { return !a.reasons().empty(); })) << c.bytes.substr(0, 20);
        }
        EXPECT_EQ(c.delivered, a.messages()) << c.bytes.substr(0, 20);
        EXPECT_EQ(std::vector<std::string>{c.reason}, a.reasons()) << c.bytes.substr(0, 20);
    }
}

// The budget on a clock of the test's own: spent by each line, given back
// with time up to its burst, and never overdrawn.
TEST(PeerLink, ALinksBudgetIsSpentByLinesAndBytesAndGivenBackWithTime) {
    using Over = LineMeter::Over;
    struct Step {
        int at_ms;
        std::size_t bytes;
        Over over;
    };
    struct Case {
        const char* name;
        LineBudget budget;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"lines: a burst, then one a second, never more than the burst",
         {2, 1, 1e9, 0},
         {{0, 1, Over::No},
          {0, 1, Over::No},
          {0, 1, Over::Lines},
          {999, 1, Over::Lines},
          {1000, 1, Over::No},
          {1000, 1, Over::Lines},
          {9000, 1, Over::No},
          {9000, 1, Over::No},
          {9000, 1, Over::Lines}}},
        {"bytes: a refused line spends nothing",
         {1e9, 0, 100, 10},
         {{0, 60, Over::No},
          {0, 60, Over::Bytes},
          {0, 40, Over::No},
          {0, 1, Over::Bytes},
          {500, 5, Over::No},
          {500, 1, Over::Bytes},
          {60000, 100, Over::No}}},
    };
    const auto start = LineMeter::Clock::time_point{} + std::chrono::hours(1);
    for (const auto& c : cases) {
        LineMeter meter(c.budget, start);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(s.over, meter.take(s.bytes, start + std::chrono::milliseconds(s.at_ms)))
                << c.name << ", step " << i;
        }
    }
}

// A peer that sends more than the budget holds is cut off at the line that
// overdraws it: the page hears the lines before it, then the reason, and
// the log one summary of the refusal.
TEST(PeerLink, APeerThatFloodsTheLinkIsCutOffWithTheReason) {
    struct Case {
        const char* name;
        LineBudget budget;
        std::string bytes;
        std::size_t delivered;
        std::string reason;
    };
    std::string five, junk, wide;
    for (int i = 0; i < 5; ++i) five += "line " + std::to_string(i) + "\n";
    for (int i = 0; i < 5000; ++i) junk += std::string(199, 'j') + "\n";  // 1 MB
    for (int i = 0; i < 20; ++i) wide += std::string(60000, 'w') + "\n";  // 17 fill 1 MiB
    // Nothing is given back while these run, so the counts do not hang on
    // how fast the reader gets to them.
    const std::vector<Case> cases = {
        {"the budget's lines exactly", {5, 0, 1e9, 0}, five, 5, "the other player closed the connection"},
        {"one line more",
         {4, 0, 1e9, 0},
         five,
         4,
         "the other player sent more lines than a game needs (over 4 at once, or 0 a second)"},
        {"empty lines count",
         {3, 0, 1e9, 0},
         "a\n\n\n\nb\n",
         1,
         "the other player sent more lines than a game needs (over 3 at once, or 0 a second)"},
        {"5,000 junk lines",
         {100, 0, 1e9, 0},
         junk,
         100,
         "the other player sent more lines than a game needs (over 100 at once, or 0 a second)"},
        {"60 KB lines",
         {1e9, 0, 1 << 20, 0},
         wide,
         17,
         "the other player sent more than a game needs (over 1048576 bytes at once, or 0 a second)"},
    };
    for (const auto& c : cases) {
        LogWatch log;
        Side a;
        a.state->line_budget = c.budget;
        std::uint16_t port = offer(a);
        {
            RawPeer p(port);
            // Written from a thread: the link stops reading once it refuses.
            std::thread writer([&] {
                ::send(p.fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
                ::shutdown(p.fd, SHUT_WR);
            });
            ASSERT_TRUE(wait_until([&] { return !a.reasons().empty(); })) << c.name;
            ::shutdown(p.fd, SHUT_RDWR);
            writer.join();
        }
        EXPECT_EQ(c.delivered, a.messages().size()) << c.name;
        EXPECT_EQ(std::vector<std::string>{c.reason}, a.reasons()) << c.name;
        EXPECT_EQ(c.reason == "the other player closed the connection" ? 0 : 1, log.count("refusing everything after "))
            << c.name << ": " << log.text();
    }
}

// What the page is told when a peer floods it under the budget every link has.
TEST(PeerLink, TheDefaultBudgetIsNamedInItsReasons) {
    EXPECT_EQ("the other player sent more lines than a game needs (over 100 at once, or 20 a second)",
              overdrawn(LineBudget{}, LineMeter::Over::Lines));
    EXPECT_EQ("the other player sent more than a game needs (over 1048576 bytes at once, or 65536 a second)",
              overdrawn(LineBudget{}, LineMeter::Over::Bytes));
}

TEST(PeerLink, WithdrawingAnOfferFreesItsPortAtOnce) {
    Side a, b;
    LogWatch log;
    offer(a, DEFAULT_PEER_PORT);
    disconnect(a.app, *a.state, "you left the game");
    EXPECT_EQ(std::vector<std::string>{"you left the game"}, a.reasons());
    EXPECT_EQ(DEFAULT_PEER_PORT, offer(a, DEFAULT_PEER_PORT));
    EXPECT_TRUE(done(join(b.app, b.state, "127.0.0.1")));  // a bare address joins the default port
    EXPECT_TRUE(a.connected());
    EXPECT_TRUE(wait_until([&] {
        return log.count("a previous peer link ended after being replaced: nobody could connect") == 1;
    })) << log.text();
    EXPECT_EQ(std::vector<std::string>{"you left the game"}, a.reasons()) << "the withdrawn offer reports nothing more";
}

TEST(PeerLink, JoinExplainsEveryAddressItCannotUse) {
    Side a;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \t", "Type the address the other player read out, like 192.168.1.20:47800."},
        {"localhost",
         "'localhost' is not an address to join (invalid socket address). It should look like "
         "192.168.1.20:47800."},
        {"127.0.0.1:1", "Nothing is offering a match at 127.0.0.1:1. That machine answered"},
        {"no-such-host.invalid:5000", "'no-such-host.invalid:5000' is not an address to join ("},
    };
    for (const auto& [typed, text] : cases)
        EXPECT_EQ(0u, a.error_of([&] { return join(a.app, a.state, typed); }).find(text)) << typed;
    if (std::getenv("BR_PEER_VETH")) {
        EXPECT_EQ(0u, a.error_of([&] {
                           return join(a.app, a.state, "10.200.0.77");
                       }).find("Could not reach 10.200.0.77, and nothing answered."));
    }
}

// Pasted addresses with any amount of white space are answered, never fatal:
// port 1 on loopback refuses, so a text that trims to an address is tried and
// told nothing offers there, and white space inside never reaches the resolver.
TEST(PeerLink, JoinAnswersAddressesPaddedWithAnyAmountOfWhiteSpace) {
    const std::string spaces(50000, ' ');
    std::string nbsp, ideographic;
    for (int i = 0; i < 50000; ++i) nbsp += "\xC2\xA0";
    for (int i = 0; i < 20000; ++i) ideographic += "\xE3\x80\x80";
    const std::string refused = "Nothing is offering a match at 127.0.0.1:1. ";
    const std::string unusable = "' is not an address to join (invalid socket address).";
    const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
        {"spaces before", spaces + "127.0.0.1:1", refused},
        {"spaces after", "127.0.0.1:1" + spaces, refused},
        {"spaces inside", "127.0.0.1" + spaces + ":1", unusable},
        {"one space inside", "127.0.0.1 :1", "'127.0.0.1 :1" + unusable},
        {"no-break spaces around", nbsp + "127.0.0.1:1" + nbsp, refused},
        {"no-break spaces inside", "127.0.0.1" + nbsp + ":1", unusable},
        {"ideographic spaces and a byte-order mark", "\xEF\xBB\xBF" + ideographic + "127.0.0.1:1" + ideographic,
         refused},
        // The refusal quotes the text, which the error's C string ends at the NUL.
        {"a NUL inside", std::string("127.0.0.1\0x", 11), "'127.0.0.1"},
        {"ogham and next-line spaces", "\xE1\x9A\x80\xC2\x85\t127.0.0.1:1\r\n", refused},
        {"nothing but spaces", spaces + nbsp, "Type the address the other player read out"},
    };
    Side a;
    for (const auto& [name, typed, text] : cases) {
        std::string said = a.error_of([&] { return join(a.app, a.state, typed); });
        EXPECT_NE(std::string::npos, said.find(text)) << name << ": " << said.substr(0, 200);
    }
}

TEST(PeerLink, AnOfferLetsGoOfAConnectionThatSaysNothing) {
    Side a;
    a.state->handshake_timeout = std::chrono::milliseconds(200);
    RawPeer p(offer(a));
    ASSERT_TRUE(wait_until([&] { return !a.reasons().empty(); }));
    EXPECT_EQ("the other player did not start the game in time", a.reasons()[0]);
    EXPECT_EQ("", p.read_line()) << "the stranger's connection is closed";
}

TEST(PeerLink, AJoinLetsGoOfAPortThatOffersNothing) {
    RawListener silent;  // takes the connection and never speaks
    Side b;
    b.state->handshake_timeout = std::chrono::milliseconds(200);
    EXPECT_TRUE(done(join(b.app, b.state, silent.address)));
    ASSERT_TRUE(b.connected());
    ASSERT_TRUE(wait_until([&] { return !b.reasons().empty(); }));
    EXPECT_EQ("nothing there offered a match in time", b.reasons()[0]);
}

// Only the message that starts the game stops the handshake's clock: the
// offering side waits for an accept, the joining side for the offer. Every
// other line still reaches the page, and the link ends at the deadline.
TEST(PeerLink, OnlyTheOtherSidesHandshakeMessageHoldsTheLinkPastItsDeadline) {
    struct Case {
        const char* name;
        bool hosting;
        std::string bytes;
        std::vector<std::string> delivered;
        bool ends;
    };
    const std::vector<Case> cases = {
        {"junk then silence", true, "x\n", {"x"}, true},
        {"an accept", true, an_accept + "\r\n", {an_accept}, false},
        {"junk then an accept", true, "x\n\n" + an_accept + "\n", {"x", an_accept}, false},
        {"the offer sent back to the offering side", true, an_offer + "\n", {an_offer}, true},
        {"the bare word", true, "accept\n", {"accept"}, true},
        {"the kind under another name",
         true,
         R"({"type":"accept"})"
         "\n",
         {R"({"type":"accept"})"},
         true},
        {"an accept inside an array", true, "[" + an_accept + "]\n", {"[" + an_accept + "]"}, true},
        {"junk then silence, to a join", false, "x\n", {"x"}, true},
        {"junk then the offer, to a join", false, "x\n" + an_offer + "\n", {"x", an_offer}, false},
        {"an accept, to a join", false, an_accept + "\n", {an_accept}, true},
    };
    const auto deadline = std::chrono::milliseconds(500);
    for (const auto& c : cases) {
        Side side;
        side.state->handshake_timeout = deadline;
        std::optional<RawListener> listener;
        std::optional<RawPeer> other;
        if (c.hosting) {
            other.emplace(offer(side));
        } else {
            listener.emplace();
            EXPECT_TRUE(done(join(side.app, side.state, listener->address)));
            other.emplace(listener->take());
        }
        other->write(c.bytes);
        ASSERT_TRUE(wait_until([&] { return side.messages().size() == c.delivered.size(); })) << c.name;
        EXPECT_EQ(c.delivered, side.messages()) << c.name;
        if (c.ends) {
            ASSERT_TRUE(wait_until([&] { return !side.reasons().empty(); })) << c.name;
            EXPECT_EQ(std::vector<std::string>{c.hosting ? "the other player did not start the game in time"
                                                         : "nothing there offered a match in time"},
                      side.reasons())
                << c.name;
        } else {
            // A silent stranger on an offer with the same deadline, connected
            // after this link's lines arrived: once it is let go, this link's
            // deadline has passed as well.
            Side clock;
            clock.state->handshake_timeout = deadline;
            RawPeer silent(offer(clock));
            ASSERT_TRUE(wait_until([&] { return !clock.reasons().empty(); })) << c.name;
            EXPECT_EQ(std::vector<std::string>{}, side.reasons()) << c.name;
        }
    }
}

// One offer takes one connection, so a stranger let go at the deadline takes
// the offer with it: the real guest finds nothing there until the player
// offers again, which the same port takes at once.
TEST(PeerLink, AfterAStrangerIsLetGoANewOfferOnThePortTakesTheRealGuest) {
    Side a, b;
    a.state->handshake_timeout = std::chrono::milliseconds(200);
    std::uint16_t port = offer(a);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    RawPeer stranger(port);
    stranger.write("x\n");
    ASSERT_TRUE(wait_until([&] { return !a.reasons().empty(); }));
    EXPECT_EQ(std::vector<std::string>{"the other player did not start the game in time"}, a.reasons());
    EXPECT_EQ("", stranger.read_line()) << "the stranger's connection is closed";
    EXPECT_EQ(0u, b.error_of([&] {
                       return join(b.app, b.state, address);
                   }).find("Nothing is offering a match at " + address));
    EXPECT_EQ(port, offer(a, port));
    EXPECT_TRUE(done(join(b.app, b.state, address)));
    ASSERT_TRUE(wait_until([&] { return a.events->count("peer:connected") == 2; }));
    EXPECT_TRUE(done(send(b.app, b.state, an_accept)));
    ASSERT_TRUE(wait_until([&] { return a.messages() == std::vector<std::string>{"x", an_accept}; }));
}

TEST(PeerLink, AWriteThePeerNeverTakesEndsTheLinkInsteadOfHangingOn) {
    Side a;
    a.state->send_timeout = std::chrono::milliseconds(300);
    RawPeer p(offer(a));
    p.write(an_accept + "\n");
    ASSERT_TRUE(a.connected());
    ASSERT_TRUE(wait_until([&] { return a.messages().size() == 1; }));
    std::string failure = "(no error)";
    const std::string chunk(65535, 'w');
    for (int i = 0; i < 10000 && failure == "(no error)"; ++i)
        failure = a.error_of([&] { return send(a.app, a.state, chunk); });
    EXPECT_EQ(0u, failure.find("cannot reach the other player: ")) << failure;
    EXPECT_EQ(std::vector<std::string>{failure}, a.reasons());
    EXPECT_EQ("there is no player connected", a.error_of([&] { return send(a.app, a.state, "x"); }));
}

}  // namespace
}  // namespace br::peer
