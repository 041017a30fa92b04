// Speed of the engine runner: framing, one round trip through a process,
// and throughput as a pool grows.
#include "engines_test_support.hpp"
#include "framing.hpp"
#include "supervisor.hpp"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace br::engine {
namespace {

using namespace testing;

void BM_WriteAndReadFrame(benchmark::State& state) {
    const std::string body = "\"" + std::string(static_cast<std::size_t>(state.range(0)) - 2, 'x') + "\"";
    int fds[2];
    if (::pipe(fds) != 0) state.SkipWithError("pipe");
    for (auto _ : state) {
        std::thread writer([&] { write_frame(fds[1], body); });
        FrameReader reader(fds[0]);
        auto out = reader.read();
        benchmark::DoNotOptimize(out);
        writer.join();
    }
    ::close(fds[0]);
    ::close(fds[1]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WriteAndReadFrame)->Arg(200)->Arg(100 * 1024)->Arg(10 * 1024 * 1024);

void BM_BuildRequest(benchmark::State& state) {
    SortedJson params = {
        {"positionId", "4HPwATDgc/ABMA"}, {"matchId", "cAkAAAAAAAAA"}, {"level", "2ply"}, {"die1", 3}, {"die2", 1}};
    std::uint64_t id = 0;
    for (auto _ : state) benchmark::DoNotOptimize(build_request(++id, "evaluateMoves", &params));
}
BENCHMARK(BM_BuildRequest);

// One request on one warm process: pipe, engine, reader thread, hand-over.
void BM_RoundTrip(benchmark::State& state) {
    App app;
    auto p = EngineProcess::spawn(test_engine("t", {"--echo"}), app);
    for (auto _ : state) benchmark::DoNotOptimize(p->request("m", nullptr));
}
BENCHMARK(BM_RoundTrip)->UseRealTime();

// Four callers, each sending one request after another, to an engine whose
// own time is fixed (range 1, in ms) and which keeps 1 to 4 processes
// (range 0). Beside the one-process figure, four processes should come near
// four times its requests per second; BM_PipeAnchor shows how near plain
// pipes come on the same machine. Run with
//   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
void BM_PoolThroughput(benchmark::State& state) {
    Sandbox box;
    write_file(
        box.work / "engines.local.json",
        engines_file({test_engine("t", {"--echo", "--delay-ms", std::to_string(state.range(1))}, state.range(0))}));
    App app;
    FakeHost fake(box);
    auto sup = Supervisor::load(fake.host());
    constexpr int kCallers = 4, kEach = 25;
    sup->acquire("t", app)->request("m", nullptr);  // the pool's processes started outside the timing
    for (auto _ : state) {
        std::vector<std::future<void>> callers;
        for (int c = 0; c < kCallers; ++c)
            callers.push_back(std::async(std::launch::async, [&] {
                for (int i = 0; i < kEach; ++i) sup->acquire("t", app)->request("m", nullptr);
            }));
        for (auto& c : callers) c.get();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCallers * kEach);
}
BENCHMARK(BM_PoolThroughput)
    ->ArgNames({"instances", "engine_ms"})
    ->Args({1, 2})
    ->Args({4, 2})
    ->Args({1, 0})
    ->Args({4, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The anchor for the pool figures: four callers, each with a plain child of
// its own that reads one byte, sleeps the engine's time (range 0, in ms) and
// writes it back. No framing, no JSON, no reader thread: what this machine's
// pipes and wake-ups allow four independent round trips at best.
void BM_PipeAnchor(benchmark::State& state) {
    constexpr int kCallers = 4, kEach = 25;
    const auto engine_time = std::chrono::milliseconds(state.range(0));
    struct Child {
        int to = -1, from = -1;
        pid_t pid = -1;
    };
    std::vector<Child> children(kCallers);
    for (auto& c : children) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) state.SkipWithError("pipe");
        c.pid = ::fork();
        if (c.pid == 0) {
            // The ends of the children made before this one stay theirs alone,
            // so each sees the end of its input.
            for (auto& other : children)
                if (&other != &c && other.to >= 0) {
                    ::close(other.to);
                    ::close(other.from);
                }
            ::close(down[1]);
            ::close(up[0]);
            char byte;
            while (::read(down[0], &byte, 1) == 1) {
                if (engine_time.count() > 0) std::this_thread::sleep_for(engine_time);
                if (::write(up[1], &byte, 1) != 1) break;
            }
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        c.to = down[1];
        c.from = up[0];
    }
    for (auto _ : state) {
        std::vector<std::future<void>> callers;
        for (auto& c : children)
            callers.push_back(std::async(std::launch::async, [&c] {
                char byte = 'x';
                for (int i = 0; i < kEach; ++i)
                    if (::write(c.to, &byte, 1) != 1 || ::read(c.from, &byte, 1) != 1) return;
            }));
        for (auto& f : callers) f.get();
    }
    for (auto& c : children) {
        ::close(c.to);
        ::close(c.from);
        ::waitpid(c.pid, nullptr, 0);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCallers * kEach);
}
BENCHMARK(BM_PipeAnchor)->ArgNames({"engine_ms"})->Arg(2)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// 16 requests waiting on a silent engine for 200 ms: the CPU time the
// host spends meanwhile (should be near zero: nobody polls).
void BM_CpuWhileWaiting(benchmark::State& state) {
    App app;
    auto p = EngineProcess::spawn(test_engine("t", {"--hang"}), app);
    for (auto _ : state) {
        std::vector<std::future<void>> calls;
        for (int i = 0; i < 16; ++i)
            calls.push_back(std::async(std::launch::async, [&] {
                try {
                    p->request("m", nullptr, std::chrono::milliseconds(200));
                } catch (const Failure&) {
                }
            }));
        for (auto& c : calls) c.get();
    }
}
BENCHMARK(BM_CpuWhileWaiting)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace br::engine

BENCHMARK_MAIN();
