// One line from one PeerState to another over loopback, beside a bare TCP
// round trip on the same machine (the anchor). A measurement, never a test:
//   scripts/bench peer-link
#include "peer.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>

namespace br::peer {
namespace {

// Counts delivered lines and wakes the benchmark at each.
struct Counter : EventSink {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t lines = 0;
    bool connected = false;
    void emit(const std::string& event, const Json&) override {
        std::lock_guard lock(mutex);
        if (event == "peer:message") ++lines;
        if (event == "peer:connected") connected = true;
        changed.notify_all();
    }
};

void LineBetweenTwoStates(benchmark::State& st) {
    App a, b;
    auto ea = std::make_shared<Counter>(), eb = std::make_shared<Counter>();
    a.set_events(ea);
    b.set_events(eb);
    auto sa = PeerState::create(), sb = PeerState::create();
    // Lines back to back are a flood to a link's budget: this one measures the transport.
    sa->line_budget = LineBudget{1e18, 1e18, 1e18, 1e18};
    auto port = host(a, sa, 0).value()["port"].get<int>();
    if (!join(b, sb, "127.0.0.1:" + std::to_string(port))) st.SkipWithError("cannot join");
    {
        std::unique_lock lock(ea->mutex);
        ea->changed.wait(lock, [&] { return ea->connected; });
    }
    const std::string line(static_cast<std::size_t>(st.range(0)), 'x');
    for (auto _ : st) {
        std::size_t before;
        {
            std::lock_guard lock(ea->mutex);
            before = ea->lines;
        }
        if (!send(b, sb, line)) st.SkipWithError("cannot send");
        std::unique_lock lock(ea->mutex);
        ea->changed.wait(lock, [&] { return ea->lines > before; });
    }
    disconnect(a, *sa, "you left the game");
    disconnect(b, *sb, "you left the game");
    while (sa->threads.load() || sb->threads.load()) usleep(1000);
}
BENCHMARK(LineBetweenTwoStates)->Arg(100)->Arg(65535)->UseRealTime();

// The anchor: the same bytes written on one loopback socket and read whole
// on the other, with no framing, no thread hand-over and no events.
void BareLoopbackWrite(benchmark::State& st) {
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(l, 1);
    ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int s = ::accept(l, nullptr, nullptr);
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string line(static_cast<std::size_t>(st.range(0)) + 1, 'x');
    std::string buf(line.size(), '\0');
    for (auto _ : st) {
        ::send(c, line.data(), line.size(), MSG_NOSIGNAL);
        std::size_t got = 0;
        while (got < line.size()) got += static_cast<std::size_t>(::read(s, buf.data() + got, buf.size() - got));
    }
    ::close(c);
    ::close(s);
    ::close(l);
}
BENCHMARK(BareLoopbackWrite)->Arg(100)->Arg(65535)->UseRealTime();

}  // namespace
}  // namespace br::peer

BENCHMARK_MAIN();
