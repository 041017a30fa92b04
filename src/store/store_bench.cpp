// Speed of the store: cold and warm starts to a ready store, saving and
// loading a long analysed match, and the archive list over many matches.
#include "bounded_json.hpp"
#include "store_commands.hpp"
#include "store.hpp"

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using br::Json;
using br::Store;

namespace {

// A store call the benchmark needs; an error ends the run with its text.
template <typename T>
T must(br::Result<T> r) {
    if (!r) throw std::runtime_error("the store answered an error: " + r.error().message);
    return std::move(r).value();
}

fs::path fresh_dir() {
    std::string t = "/tmp/brst-bench-XXXXXX";
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    chmod(t.c_str(), 0755);
    return t;
}

std::string pos(unsigned n) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s(14, 'A');
    for (int i = 0; i < 13; ++i) s[i] = abc[(n >> (i % 5 * 6) ^ (i * 7)) & 63];
    return s;  // last character 'A': no stray bits
}

std::string uuid(unsigned n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "7a1c2a3b-0000-4000-8000-%012x", n);
    return buf;
}

// 1000 turns in ten games, each turn graded by ten engines; matches of other
// `seed`s reach other positions.
Json long_match(const std::string& id, unsigned seed = 0) {
    Json doc = {
        {"match", {{"id", id}, {"length", 25}, {"source", "played"}}},
        {"seats", Json::array({{{"name", "Bench A"}, {"sort_order", 0}}, {{"name", "Bench B"}, {"sort_order", 1}}})},
        {"games", Json::array()},
        {"turns", Json::array()},
        {"turnMoves", Json::array()},
        {"turnEvals", Json::array()},
        {"moveHints", Json::array()}};
    for (int g = 1; g <= 10; ++g) doc["games"].push_back({{"game_id", g}, {"winner", g % 2 == 0}, {"points_won", 1}});
    for (int t = 0; t < 1000; ++t) {
        int g = t / 100 + 1, no = t % 100;
        std::string p = pos(static_cast<unsigned>(t) * 7919u + 1 + seed * 7919000u);
        doc["turns"].push_back(
            {{"game_id", g},
             {"turn_no", no},
             {"player", no % 2 == 1},
             {"die1", 3},
             {"die2", 5},
             {"gnubg_position_id", p},
             {"gnubg_match_id", "cAgAAAAAAAAA"},
             {"gnubg_position_id_after", pos(static_cast<unsigned>(t) * 7919u + 2 + seed * 7919000u)},
             {"notation", "13/8 13/10"},
             {"turn_started_at", "2026-12-01T10:00:00Z"}});
        for (int m = 0; m < 2; ++m)
            doc["turnMoves"].push_back(
                {{"game_id", g}, {"turn_no", no}, {"move_no", m}, {"from_point", 13}, {"to_point", m ? 10 : 8}});
        // Ten evaluations a turn: the turn graded by ten engines.
        for (int engine : {1, 2, 3, 4, 5, 6, 7, 8, 30, 31})
            doc["turnEvals"].push_back({{"game_id", g},
                                        {"turn_no", no},
                                        {"engine_id", engine},
                                        {"chequer_error_millipoints", t % 50},
                                        {"cube_error_millipoints", 0},
                                        {"luck_equity", 0.01}});
        if (no == 0)  // the opening roll's ranked plays
            for (int r = 1; r <= 10; ++r)
                doc["moveHints"].push_back({{"gnubg_position_id", p},
                                            {"gnubg_match_id", "cAgAAAAAAAAA"},
                                            {"die1", 3},
                                            {"die2", 5},
                                            {"evaluation_engine_id", 1},
                                            {"plies", 2},
                                            {"rank", r},
                                            {"move_notation", "13/8 13/10"},
                                            {"equity", 0.1 - r * 0.01},
                                            {"error_vs_best", -r * 0.01},
                                            {"win_prob", 0.5},
                                            {"win_gammon", 0.1},
                                            {"win_backgammon", 0.01},
                                            {"lose_gammon", 0.1},
                                            {"lose_backgammon", 0.01},
                                            {"evaluated_utc", "2026-12-01T10:00:00Z"}});
    }
    return doc;
}

struct Shared {
    fs::path dir = fresh_dir();
    std::shared_ptr<Store> store = must(Store::try_open(dir));
    ~Shared() {
        store.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Shared& shared() {
    static Shared s;
    return s;
}

void BM_ColdStart(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        fs::path dir = fresh_dir();
        state.ResumeTiming();
        auto store = must(Store::try_open(dir));
        state.PauseTiming();
        store.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ColdStart)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WarmStart(benchmark::State& state) {
    fs::path dir = fresh_dir();
    must(Store::try_open(dir)).reset();
    for (auto _ : state) {
        auto store = must(Store::try_open(dir));
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_WarmStart)->Unit(benchmark::kMillisecond)->Iterations(5);

// The page's road: the command's arguments as the transport hands them over
// (moved in, as the transport gives up the ones it read), to the reply as the
// text the transport sends.
std::string command(const std::string& name, Json args) {
    // The shared store first, so that it outlives the app holding it.
    auto& store = shared().store;
    static br::Dispatcher dispatcher;
    static br::App app;
    static bool ready = [&] {
        br::register_store_commands(dispatcher);
        app.manage(store);
        return true;
    }();
    (void)ready;
    std::string text;
    dispatcher.invoke(app, name, std::move(args), [&](br::Reply r) {
        if (!r.ok) throw std::runtime_error(name + ": " + r.error);
        text = r.value_text();
    });
    return text;
}

// The auto-save's case: the match is stored and saved again. The store is
// opened and the match written once before the clock runs.
void BM_SaveLongMatch(benchmark::State& state) {
    Json args = {{"doc", long_match(uuid(1))}};
    command("save_match", args);
    for (auto _ : state) benchmark::DoNotOptimize(command("save_match", args));
}
BENCHMARK(BM_SaveLongMatch)->Unit(benchmark::kMillisecond);

// The page's text of a save, read as the transport reads it: the whole road
// of a save through the command.
std::string command_text(const std::string& name, const std::string& args_text) {
    return command(name, br::parse_bounded<Json>(args_text));
}

// The first save of a match the store does not hold yet, as importing one
// or ending a long match played away from the store does; each call saves
// a match no call saved before.
unsigned next_new_match = 100;
template <typename Save>
void save_new_long_matches(benchmark::State& state, Save save) {
    unsigned& next = next_new_match;
    for (auto _ : state) {
        state.PauseTiming();
        ++next;
        Json args = {{"doc", long_match(uuid(next), next)}};
        state.ResumeTiming();
        save(std::move(args));
    }
}

void BM_SaveNewLongMatch(benchmark::State& state) {
    save_new_long_matches(state, [](Json args) { benchmark::DoNotOptimize(command("save_match", std::move(args))); });
}
BENCHMARK(BM_SaveNewLongMatch)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same first save where the store has been idle since a long request,
// as a match imported or finished after a pause: the connection has been
// made afresh, and its server process knows nothing of the save's function,
// tables or plans yet. The store renews it at once here; each save waits
// for that before the clock runs.
void BM_SaveNewLongMatchOnFreshConnection(benchmark::State& state) {
    auto& store = *shared().store;
    store.renew_connection_after(std::chrono::milliseconds(1));
    auto backend = [&] { return must(store.execute("SELECT pg_backend_pid() AS pid", Json::array()))[0]["pid"]; };
    auto wait_for_renewal = [&](const Json& before) {
        while (backend() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // The connection of the first timed save is made afresh too.
    Json before = backend();
    ++next_new_match;
    command("save_match", {{"doc", long_match(uuid(next_new_match), next_new_match)}});
    wait_for_renewal(before);
    for (auto _ : state) {
        state.PauseTiming();
        ++next_new_match;
        Json args = {{"doc", long_match(uuid(next_new_match), next_new_match)}};
        before = backend();
        state.ResumeTiming();
        benchmark::DoNotOptimize(command("save_match", std::move(args)));
        state.PauseTiming();
        wait_for_renewal(before);
        state.ResumeTiming();
    }
    store.renew_connection_after(br::kRenewAfterLargeRequest);
}
BENCHMARK(BM_SaveNewLongMatchOnFreshConnection)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SaveNewLongMatchFromText(benchmark::State& state) {
    save_new_long_matches(state, [&](const Json& args) {
        state.PauseTiming();
        std::string text = args.dump();
        state.ResumeTiming();
        benchmark::DoNotOptimize(command_text("save_match", text));
    });
}
BENCHMARK(BM_SaveNewLongMatchFromText)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SaveLongMatchFromText(benchmark::State& state) {
    std::string text = Json{{"doc", long_match(uuid(1))}}.dump();
    command_text("save_match", text);
    for (auto _ : state) benchmark::DoNotOptimize(command_text("save_match", text));
}
BENCHMARK(BM_SaveLongMatchFromText)->Unit(benchmark::kMillisecond);

// The auto-save of a match that grew: its last game gained a turn (with its
// moves and evaluations) since the save before, or, every other time, lost it.
void BM_SaveLongMatchWhoseLastGameChanged(benchmark::State& state) {
    Json grown = {{"doc", long_match(uuid(1))}};
    Json shorter = grown;
    auto& doc = shorter["doc"];
    doc["turns"].erase(doc["turns"].size() - 1);
    for (int m = 0; m < 2; ++m) doc["turnMoves"].erase(doc["turnMoves"].size() - 1);
    for (int e = 0; e < 10; ++e) doc["turnEvals"].erase(doc["turnEvals"].size() - 1);
    command("save_match", shorter);
    bool longer = false;
    for (auto _ : state) {
        longer = !longer;
        benchmark::DoNotOptimize(command("save_match", longer ? grown : shorter));
    }
}
BENCHMARK(BM_SaveLongMatchWhoseLastGameChanged)->Unit(benchmark::kMillisecond);

// The same save handed to the server whole, as callers holding only the
// document do: the server splits it into its sections first.
void BM_SaveLongMatchAsOneDocument(benchmark::State& state) {
    std::string text = long_match(uuid(1)).dump();
    auto& s = *shared().store;
    must(s.execute("SELECT match_save($1::json)", Json::array({text})));
    for (auto _ : state) must(s.execute("SELECT match_save($1::json)", Json::array({text})));
}
BENCHMARK(BM_SaveLongMatchAsOneDocument)->Unit(benchmark::kMillisecond);

// The anchor: the server reading the same document as jsonb and nothing else,
// the least any save that takes it whole can cost.
void BM_ReadLongMatchAsJsonb(benchmark::State& state) {
    std::string text = long_match(uuid(1)).dump();
    auto& s = *shared().store;
    for (auto _ : state) must(s.execute("SELECT jsonb_typeof($1::jsonb)", Json::array({text})));
}
BENCHMARK(BM_ReadLongMatchAsJsonb)->Unit(benchmark::kMillisecond);

void BM_LoadLongMatch(benchmark::State& state) {
    command("save_match", {{"doc", long_match(uuid(1))}});
    Json args = {{"id", uuid(1)}};
    for (auto _ : state) benchmark::DoNotOptimize(command("load_match", args));
}
BENCHMARK(BM_LoadLongMatch)->Unit(benchmark::kMillisecond);

void BM_MatchList10000(benchmark::State& state) {
    auto& s = *shared().store;
    must(s.execute(
        "SELECT match_save(jsonb_build_object("
        "'match', jsonb_build_object('id', gen_random_uuid(), 'length', 7, 'player_bottom', 'A' || i),"
        "'games', jsonb_build_array(jsonb_build_object('game_id', 1, 'winner', false, 'points_won', 2),"
        "                           jsonb_build_object('game_id', 2, 'winner', true, 'points_won', 1)),"
        "'matchEvals', jsonb_build_array(jsonb_build_object('engine_id', 1, 'is_top_player', false, 'pr_overall', 5),"
        "                                jsonb_build_object('engine_id', 1, 'is_top_player', true, 'pr_overall', 7))))"
        " FROM generate_series(1, 10000 - (SELECT count(*) FROM match)::int) AS i",
        Json::array()));
    for (auto _ : state) benchmark::DoNotOptimize(must(s.query_json("SELECT match_list($1)", Json::array({200}))));
}
BENCHMARK(BM_MatchList10000)->Unit(benchmark::kMillisecond);

}  // namespace
