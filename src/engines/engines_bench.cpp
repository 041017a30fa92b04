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
    SortedJson params = {{"positionId", "4HPwATDgc/ABMA"}, {"matchId", "cAkAAAAAAAAA"}, {"level", "2ply"},
                         {"die1", 3}, {"die2", 1}};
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

// The engine's own time fixed at 2 ms a request; 8 callers at once spread
// over 1 to 4 processes.
void BM_PoolThroughput(benchmark::State& state) {
    Sandbox box;
    write_file(box.work / "engines.local.json",
               engines_file({test_engine("t", {"--echo", "--delay-ms", "2"}, state.range(0))}));
    App app;
    app.set_app_dir(box.root.path / "app");
    FakeHost fake(box);
    auto sup = Supervisor::load(fake.host());
    for (auto _ : state) {
        std::vector<std::future<void>> calls;
        for (int i = 0; i < 8; ++i)
            calls.push_back(std::async(std::launch::async, [&] { sup->acquire("t", app)->request("m", nullptr); }));
        for (auto& c : calls) c.get();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 8);
}
BENCHMARK(BM_PoolThroughput)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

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
