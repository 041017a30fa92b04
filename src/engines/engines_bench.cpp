// Speed of the engine runner: framing, one round trip through a process,
// and throughput as a pool grows.
#include "archive.hpp"
#include "catalogue.hpp"
#include "engines_test_support.hpp"
#include "framing.hpp"
#include "text.hpp"
#include "fetch.hpp"
#include "installed.hpp"
#include "manage.hpp"
#include "supervisor.hpp"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <openssl/evp.h>

#include "zip_writer.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <fstream>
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
        std::thread writer([&] { (void)write_frame(fds[1], body); });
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
    auto p = EngineProcess::spawn(test_engine("t", {"--echo"}), app).value();
    for (auto _ : state) benchmark::DoNotOptimize(p->request("m", nullptr).value());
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
    sup->acquire("t", app).value()->request("m", nullptr).value();  // the pool's processes started outside the timing
    for (auto _ : state) {
        std::vector<std::future<void>> callers;
        callers.reserve(kCallers);
        for (int c = 0; c < kCallers; ++c)
            callers.push_back(std::async(std::launch::async, [&] {
                for (int i = 0; i < kEach; ++i) sup->acquire("t", app).value()->request("m", nullptr).value();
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
        callers.reserve(children.size());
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
    auto p = EngineProcess::spawn(test_engine("t", {"--hang"}), app).value();
    for (auto _ : state) {
        std::vector<std::future<void>> calls;
        calls.reserve(16);
        for (int i = 0; i < 16; ++i)
            calls.push_back(std::async(std::launch::async, [&] {
                // Each ends by its deadline, unanswered.
                (void)p->request("m", nullptr, std::chrono::milliseconds(200));
            }));
        for (auto& c : calls) c.get();
    }
}
BENCHMARK(BM_CpuWhileWaiting)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace br::engine

namespace br::engine {
namespace {

using namespace testing;

// 20 MB of text-like bytes: compressible, but not trivially.
std::string sample_bytes(std::size_t n) {
    std::string out(n, ' ');
    std::uint32_t x = 12345;
    for (auto& c : out) {
        x = x * 1103515245 + 12345;
        c = char('a' + ((x >> 16) % 26 < 8 ? (x >> 16) % 26 : 0));
    }
    return out;
}

// Unpacking one 20 MB entry stored, deflated or in Zstandard; beside it the
// anchor, a copy of the same bytes as a plain file.
void BM_ExtractArchive(benchmark::State& state) {
    TempDir dir;
    const std::string data = sample_bytes(20 << 20);
    const auto method = static_cast<std::uint16_t>(state.range(0));
    write_file(dir.path / "a.zip", zip_archive({{"data", data, method}}));
    for (auto _ : state) {
        std::filesystem::create_directories(dir.path / "out");
        if (auto extracted = extract_archive(dir.path / "a.zip", dir.path / "out", {}); !extracted)
            state.SkipWithError(extracted.error().message.c_str());
        state.PauseTiming();
        std::filesystem::remove_all(dir.path / "out");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ExtractArchive)->ArgNames({"method"})->Arg(0)->Arg(8)->Arg(93)->Unit(benchmark::kMillisecond);

// The anchors for the packed methods: the same bytes unpacked by the bare
// library from memory into memory in one call, with no archive, no CRC-32
// and no file; what the decoder alone allows on this machine.
void BM_DecodeAnchor(benchmark::State& state) {
    const std::string data = sample_bytes(20 << 20);
    const bool zstd = state.range(0) == 93;
    std::string packed;
    if (zstd) {
        packed.assign(ZSTD_compressBound(data.size()), '\0');
        packed.resize(ZSTD_compress(packed.data(), packed.size(), data.data(), data.size(), 3));
    } else {
        packed = deflate_raw(data);
    }
    std::string out(data.size(), '\0');
    for (auto _ : state) {
        if (zstd) {
            if (ZSTD_decompress(out.data(), out.size(), packed.data(), packed.size()) != data.size())
                state.SkipWithError("zstd");
        } else {
            z_stream z{};
            inflateInit2(&z, -MAX_WBITS);
            z.next_in = reinterpret_cast<Bytef*>(packed.data());
            z.avail_in = uInt(packed.size());
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate");
            inflateEnd(&z);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_DecodeAnchor)->ArgNames({"method"})->Arg(8)->Arg(93)->Unit(benchmark::kMillisecond);

void BM_CopyFileAnchor(benchmark::State& state) {
    TempDir dir;
    const std::string data = sample_bytes(20 << 20);
    write_file(dir.path / "data", data);
    for (auto _ : state) {
        std::filesystem::copy_file(dir.path / "data", dir.path / "copy",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_CopyFileAnchor)->Unit(benchmark::kMillisecond);

// A loopback server for the download figures. Bodies are written from the
// caller's strings in 1 MiB pieces, never copied per request, so that the
// server costs as little as it can beside the client being measured.
struct LoopbackServer {
    httplib::Server http;
    int port = 0;
    std::thread thread;
    LoopbackServer() {
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        wait_until([this] { return http.is_running(); });
        ::setenv("NO_PROXY", "127.0.0.1", 1);
    }
    ~LoopbackServer() {
        http.stop();
        thread.join();
    }
    void serve(const std::string& path, const std::string& body) {
        http.Get(path, [&body](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         sink.write(body.data() + offset, std::min<std::size_t>(length, 1 << 20));
                                         return true;
                                     });
        });
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// A figure of /proc/self/status in KiB: VmRSS, the resident set now, or
// VmHWM, its peak since the last reset (writing 5 to clear_refs starts the
// peak again from now).
std::int64_t status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
    return -1;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The anchor for the download: the same body through libcurl with a write
// callback that only counts, no limits, no hashing, no file.
void BM_DownloadAnchor(benchmark::State& state) {
    const std::string data = sample_bytes(20 << 20);
    LoopbackServer server;
    server.serve("/a", data);
    for (auto _ : state) {
        std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
        std::size_t got = 0;
        curl_easy_setopt(curl.get(), CURLOPT_URL, server.url("/a").c_str());
        curl_easy_setopt(
            curl.get(), CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t n, void* out) -> std::size_t {
                *static_cast<std::size_t*>(out) += size * n;
                return size * n;
            });
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &got);
        if (curl_easy_perform(curl.get()) != CURLE_OK || got != data.size()) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_DownloadAnchor)->UseRealTime()->Unit(benchmark::kMillisecond);

// Fetching a 20 MB body from loopback while hashing it, beside the anchors
// of the bare libcurl fetch and of hashing the same bytes in memory.
void BM_DownloadWithSha256(benchmark::State& state) {
    const std::string data = sample_bytes(20 << 20);
    LoopbackServer server;
    server.serve("/a", data);
    const int port = server.port;
    for (auto _ : state) {
        Sha256 sha;
        HttpRequest get = published_get("http://127.0.0.1:" + std::to_string(port) + "/a");
        get.on_chunk = [&](std::string_view chunk) -> std::optional<std::string> {
            sha.update(chunk);
            return std::nullopt;
        };
        if (HttpClient::shared().send(get).outcome != HttpOutcome::Done) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_DownloadWithSha256)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Sha256Anchor(benchmark::State& state) {
    const std::string data = sample_bytes(20 << 20);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : state) EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Sha256Anchor)->Unit(benchmark::kMillisecond);

// A 200-engine catalogue read and joined with 20 installed engines.
void BM_Catalogue200(benchmark::State& state) {
    Json engines = Json::array();
    for (int i = 0; i < 200; ++i) {
        Json releases = Json::array();
        for (const char* v : {"1.0.0", "1.2.0-rc.1", "1.10.3", "2.0.0+build.7"})
            releases.push_back({{"version", v},
                                {"platform", PLATFORM},
                                {"url", "https://h/e.zip"},
                                {"sha256", std::string(64, 'a')},
                                {"sizeBytes", 4404019},
                                {"command", "bin/e"}});
        engines.push_back({{"id", "e" + std::to_string(i)},
                           {"name", "Engine"},
                           {"description", "Plays."},
                           {"licence", "GPL-3.0"},
                           {"sourceUrl", "https://h/src"},
                           {"releases", releases}});
    }
    const std::string text = Json{{"schemaVersion", 1}, {"engines", engines}}.dump();
    std::vector<InstalledEngine> installed;
    installed.reserve(20);
    for (int i = 0; i < 20; ++i) installed.push_back({"e" + std::to_string(i * 10), "E", "1.2.0", "/p", true, ""});
    for (auto _ : state) {
        Json view = catalogue_entries("u", PLATFORM, parse_catalogue(text), installed);
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_Catalogue200)->Unit(benchmark::kMillisecond);

// A whole install of a 20 MB deflated release from loopback: catalogue,
// download with its digest, extraction, manifest, index, reload. Beside it
// the anchors above: the bare fetch and the deflate extraction of the same
// size. The peak growth of the resident set is reported per install.
void BM_Install20MB(benchmark::State& state) {
    Sandbox box;
    FakeHost fake(box);
    fake.settings.use_dev_engine_file = false;
    auto supervisor = Supervisor::load(fake.host());
    // Text-like and random bytes, so that the archive itself is about 20 MB.
    std::string noise(12 << 20, '\0');
    std::uint32_t x = 7;
    for (auto& c : noise) c = char((x = x * 1664525 + 1013904223) >> 24);
    const std::string archive = zip_archive({{"bin/engine", br::test::read_file(BR_TEST_ENGINE), 8},
                                             {"data", sample_bytes(20 << 20), 8},
                                             {"noise", noise, 8}});
    LoopbackServer server;
    server.serve("/bep.zip", archive);
    const std::string sha = hex_lower(sha256(archive));
    const std::string catalogue =
        Json{{"schemaVersion", 1},
             {"engines", Json::array({{{"id", "bep"},
                                       {"name", "Test engine"},
                                       {"description", "d"},
                                       {"licence", "GPL-3.0"},
                                       {"sourceUrl", "https://example.invalid/src"},
                                       {"releases", Json::array({{{"version", "1.0.0"},
                                                                  {"platform", PLATFORM},
                                                                  {"url", server.url("/bep.zip")},
                                                                  {"sha256", sha},
                                                                  {"sizeBytes", archive.size()},
                                                                  {"command", "bin/engine"}}})}}})}}
            .dump();
    server.serve("/catalogue.json", catalogue);
    ::setenv("BR_ENGINE_CATALOGUE_URL", server.url("/catalogue.json").c_str(), 1);
    std::int64_t growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (auto gone = remove_engine(*supervisor, "bep", "1.0.0");
            !gone && gone.error().message.find("is not installed") == std::string::npos)
            state.SkipWithError(gone.error().message.c_str());
        const std::int64_t before = status_kib("VmRSS");
        reset_peak_rss();
        state.ResumeTiming();
        auto got = install_engine(*supervisor, "bep", "1.0.0", {});
        state.PauseTiming();
        if (!got) state.SkipWithError(got.error().message.c_str());
        growth = std::max(growth, status_kib("VmHWM") - before);
        state.ResumeTiming();
    }
    state.counters["peak_growth_MiB"] = double(growth) / 1024.0;
    state.counters["archive_MB"] = double(archive.size()) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(archive.size()));
}
BENCHMARK(BM_Install20MB)->UseRealTime()->Unit(benchmark::kMillisecond);

// Moving the engines folder to another folder on the same volume and back,
// with a 20 MB engine in it: one rename each way, whatever the size. The
// anchor is a bare rename(2) of a folder there and back.
void BM_MoveSameVolume(benchmark::State& state) {
    Sandbox box;
    FakeHost fake(box);
    fake.settings.use_dev_engine_file = false;
    auto supervisor = Supervisor::load(fake.host());
    const std::filesystem::path home = fake.data / "Brindlemar" / "engines";
    std::filesystem::create_directories(home / "bep" / "1.0.0");
    write_file(home / "bep" / "1.0.0" / "data", sample_bytes(20 << 20));
    if (auto written = write_installed_index(home, {{"bep", "1.0.0"}}); !written)
        state.SkipWithError(written.error().message.c_str());
    const std::string there = (box.root.path / "elsewhere").string();
    auto save = [&](const std::optional<std::string>& dir) -> Result<void> {
        fake.settings.engines_dir = dir;
        return {};
    };
    std::int64_t growth = 0;
    for (auto _ : state) {
        const std::int64_t before = status_kib("VmRSS");
        reset_peak_rss();
        auto away = change_engines_directory(*supervisor, there, save);
        auto back = change_engines_directory(*supervisor, std::nullopt, save);
        if (!away) state.SkipWithError(away.error().message.c_str());
        if (!back) state.SkipWithError(back.error().message.c_str());
        growth = std::max(growth, status_kib("VmHWM") - before);
    }
    state.counters["peak_growth_MiB"] = double(growth) / 1024.0;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_MoveSameVolume)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RenameAnchor(benchmark::State& state) {
    TempDir dir;
    std::filesystem::create_directories(dir.path / "a" / "bep");
    write_file(dir.path / "a" / "bep" / "data", sample_bytes(20 << 20));
    for (auto _ : state) {
        std::filesystem::rename(dir.path / "a", dir.path / "b");
        std::filesystem::rename(dir.path / "b", dir.path / "a");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_RenameAnchor)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace br::engine

BENCHMARK_MAIN();
