// Speed of the engine runner: framing, one round trip through a process,
// and throughput as a pool grows.
#include "engines_test_support.hpp"
#include "framing.hpp"
#include "supervisor.hpp"

#include <benchmark/benchmark.h>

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
// (range 0). Beside the one-process anchor, four processes should come near
// four times its requests per second.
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
