// bep-test-engine: a small deterministic engine for the runner's and the
// page's tests. By default it answers describe, evaluatePosition,
// evaluateMoves (every legal play, ranked by a fixed heuristic) and
// evaluateCube (a race formula). Switches make it misbehave in the ways a
// real engine can: slow, out of order, chatty, failing, broken or dead; or
// disagree with itself (--contrary).
#include "framing.hpp"
#include "rules.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using nlohmann::json;

namespace {

// Filled in by main's switch loop before the first request is read, and only looked at after that.
// For exit_after and big, -1 means off because 0 has its own meaning: exit_after 0 leaves on the
// first request without answering it, and big 0 sends an empty blob.
struct Options {
    bool echo = false;
    int delay_ms = 0;
    int reverse = 0;
    int progress = 0;
    std::string error_method;
    bool null_result = false;
    bool neither = false;
    bool unknown_id = false;
    bool float_id = false;
    bool lowercase_header = false;
    bool extra_header = false;
    bool crlf_after_body = false;
    bool garbage_header = false;
    long exit_after = -1;
    bool no_read = false;
    bool hang = false;
    long big = -1;
    double spread = 1.0;
    std::optional<std::array<double, 3>> cube;
    bool cube_too_good = false;
    std::string family = "bgvelm";
    bool illegal_first = false;
    bool no_alternatives = false;
    bool no_cube_level = false;
    // A second opinion: plays ranked by the opposite of the fixed heuristic
    // (its worst play first, equities negated) and position equities raised by
    // this offset, so two entries of this engine disagree in a known way.
    std::optional<double> contrary;
    // Each file `<method>…` put in this folder makes one request of that method fail.
    std::string fail_next_dir;
    // A file `<method>.<id>` is made in this folder for each request read,
    // so a test can wait until the engine holds the requests it sent.
    std::string record_dir;
    // The reply written in place of the real one, breaking the protocol:
    // not-json, bad-utf8, nan, string-id, deep-result, deep-error, deep-other.
    std::string junk;
    // Ignores the end of its input and runs on until killed.
    bool outlive_input = false;
};

Options g;

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "bep-test-engine: %s\n", why);
    std::exit(2);
}

// write may take just part of the buffer, so p and left move on by what was taken until nothing is
// left. A frame cut short would shift the reader's place in the stream.
void write_all(const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(1, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::exit(0);  // the host has gone
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The length counts the bytes of the body alone, so the line break that crlf_after_body adds lies
// outside the frame and lands in front of the next header. When both header switches are set,
// lowercase_header wins.
void send(const json& message) {
    std::string body = message.dump();
    std::string header;
    if (g.lowercase_header)
        header = "content-length: " + std::to_string(body.size()) + "\r\n\r\n";
    else if (g.extra_header)
        header = "Content-Type: application/json\nContent-Length:" + std::to_string(body.size()) + "\n\n";
    else
        header = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::string frame = header + body;
    if (g.crlf_after_body) frame += "\r\n";
    write_all(frame);
}

struct RpcError {
    int code;
    std::string message;
};

// ---- the evaluation ------------------------------------------------------

struct Chances {
    double win, win_gammon, win_backgammon, lose_gammon, lose_backgammon;
    // Gammons are counted inside the wins and backgammons inside the gammons, so each level adds
    // one more point. With win 0.6, gammons 0.2 against 0.1 and backgammons 0.01 against 0 the
    // result is 0.2 + 0.1 + 0.01 = 0.31.
    double equity() const { return 2 * win - 1 + win_gammon - lose_gammon + win_backgammon - lose_backgammon; }
};

// Adds all 25 slots, the bar at index 24 included. Checkers borne off are in no slot, so 0 means
// the side has finished and 15 that it has taken none off.
int checkers(const std::array<int, 25>& side) {
    int n = 0;
    for (int c : side) n += c;
    return n;
}

// A fixed score of a board for `me`, who has just moved.
double score(const bep::Board& b) {
    double race = (bep::pips(b.opp) - bep::pips(b.me)) * 0.02;
    double made = 0, home = 0, blots = 0;
    for (int i = 0; i < 24; ++i) {
        if (b.me[i] >= 2) {
            made += 1;
            if (i < 6) home += 1;
        }
        if (b.me[i] == 1) {
            // Opposing checkers behind the blot (the bar counts from -1).
            int shooters = b.opp[24] > 0 && i <= 11 ? 1 : 0;
            // The opponent's points are numbered from its own side, so our point m is its 23 - m.
            // A blot at i = 5 looks at opp[23] down to opp[19]. A point counts once however many
            // checkers stand on it, and the window reaches 12 points back.
            for (int m = std::max(0, i - 12); m < i; ++m)
                if (b.opp[23 - m] > 0) ++shooters;
            blots += shooters * (i + 1) / 24.0;
        }
    }
    return race + 0.06 * made + 0.05 * home + 0.25 * b.opp[24] - 0.08 * blots;
}

Chances chances_of(double s, const bep::Board& b) {
    if (checkers(b.me) == 0) {
        bool gammon = checkers(b.opp) == 15;
        return {1, gammon ? 1.0 : 0.0, 0, 0, 0};
    }
    double p = 1 / (1 + std::exp(-2 * s));
    return {p, 0.15 * p * p, 0.01 * p * p, 0.15 * (1 - p) * (1 - p), 0.01 * (1 - p) * (1 - p)};
}

json chances_json(json out, const Chances& c) {
    out["WinProb"] = c.win;
    out["WinGammon"] = c.win_gammon;
    out["WinBackgammon"] = c.win_backgammon;
    out["LoseGammon"] = c.lose_gammon;
    out["LoseBackgammon"] = c.lose_backgammon;
    return out;
}

// Turns bad input into an RpcError, which answer reports as an error reply. The evaluators call it
// before they touch params themselves, because it is also the check that params is an object.
bep::Board board_from(const json& params) {
    if (!params.is_object() || !params.contains("positionId") || !params["positionId"].is_string())
        throw RpcError{-32602, "params need a positionId"};
    try {
        return bep::decode_position_id(params["positionId"].get<std::string>());
    } catch (const std::exception& e) {
        throw RpcError{-32602, e.what()};
    }
}

json describe() {
    json methods = json::array({"evaluatePosition", "evaluateMoves", "evaluateCube"});
    json move_methods = json::array({"evaluatePosition", "evaluateMoves"});
    json levels = json::array();
    for (int depth = 1; depth <= 3; ++depth)
        levels.push_back({{"id", std::to_string(depth) + "ply"},
                          {"kind", "ply"},
                          {"plyDepth", depth},
                          {"displayName", std::to_string(depth) + "-ply"},
                          {"methods", g.no_cube_level ? move_methods : methods}});
    levels.push_back(
        {{"id", "roller"}, {"kind", "roller"}, {"plyDepth", 2}, {"methods", g.no_cube_level ? move_methods : methods}});
    levels.push_back({{"id", "quick"}, {"kind", "ply"}, {"plyDepth", 0}});
    json conventions = g.family == "gnubg" ? json{{"plyCounting", "gnubg"}} : json{{"plyBase", 0}};
    return {{"engine", {{"family", g.family}, {"name", "Brindlemar test engine"}}},
            {"levels", levels},
            {"conventions", conventions}};
}

// The race formula: the side on roll's chance grows with its lead in pips
// relative to its own count, plus the value of being on roll.
double race_chance(const bep::Board& b) {
    double mine = bep::pips(b.me), theirs = bep::pips(b.opp);
    // A finished side is settled before the formula, and our own side is looked at first, so a
    // board with no checkers at all counts as won.
    if (checkers(b.me) == 0) return 1;
    if (checkers(b.opp) == 0) return 0;
    // With 100 pips against 106 the lead is (106 - 100 + 4) / 100 = 0.1 and the chance 0.5 + 0.22
    // = 0.72. An even race at 100 still gives 0.588, from the 4 pips for being on roll.
    double lead = (theirs - mine + 4) / std::max(mine, 1.0);
    return std::clamp(0.5 + 2.2 * lead, 0.01, 0.99);
}

json evaluate_position(const json& params) {
    bep::Board b = board_from(params);
    double p = race_chance(b);
    Chances c{p, 0.15 * p * p, 0.01 * p * p, 0.15 * (1 - p) * (1 - p), 0.01 * (1 - p) * (1 - p)};
    double offset = g.contrary.value_or(0.0);
    json out = {{"Equity", c.equity() + offset}, {"CubefulEquity", c.equity() + offset}};
    return chances_json(out, c);
}

json evaluate_moves(const json& params) {
    bep::Board b = board_from(params);
    if (!params.contains("die1") || !params.contains("die2") || !params["die1"].is_number_integer() ||
        !params["die2"].is_number_integer())
        throw RpcError{-32602, "params need die1 and die2"};
    int d1 = params["die1"].get<int>(), d2 = params["die2"].get<int>();
    if (d1 < 1 || d1 > 6 || d2 < 1 || d2 > 6) throw RpcError{-32602, "dice must be 1 to 6"};
    json alternatives = json::array();
    if (g.no_alternatives) return {{"Alternatives", alternatives}};

    struct Row {
        std::string notation;
        Chances chances;
        double equity;
    };
    std::vector<Row> rows;
    for (const auto& play : bep::legal_plays(b, d1, d2)) {
        Chances c = chances_of(score(play.after), play.after);
        // Contrary turns the sign of the equity alone: the chances in the row stay as computed and
        // no longer match it, and the size of the offset plays no part here.
        rows.push_back({bep::notation(play.steps), c, g.contrary ? -c.equity() : c.equity()});
    }
    // A stable sort keeps tied plays in the order legal_plays gave them, so equal input gives
    // equal ranks.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.equity > y.equity; });
    // Put in after the sort, so it stays at rank 1. Its equity of 2.0 becomes best below, and the
    // errors of the real plays are measured from it.
    if (g.illegal_first) rows.insert(rows.begin(), Row{"25/1", chances_of(1, b), 2.0});
    double best = rows.empty() ? 0 : rows.front().equity;
    int rank = 1;
    for (const auto& r : rows) {
        // Stretches the gaps to the best play and leaves the best itself in place. With best 0.3,
        // a play at 0.1 and a spread of 2 it gives 0.3 + 2 * -0.2 = -0.1, an error of 0.4.
        double equity = best + g.spread * (r.equity - best);
        json row = {{"Rank", rank++}, {"MoveNotation", r.notation}, {"Equity", equity}, {"ErrorVsBest", best - equity}};
        alternatives.push_back(chances_json(row, r.chances));
    }
    return {{"Alternatives", alternatives}};
}

json evaluate_cube(const json& params) {
    bep::Board b = board_from(params);
    double nd, take, drop = 1.0;
    bool too_good = g.cube_too_good;
    double p;
    if (g.cube) {
        nd = (*g.cube)[0];
        take = (*g.cube)[1];
        drop = (*g.cube)[2];
        p = std::clamp((nd + 1) / 2, 0.0, 1.0);
    } else {
        p = race_chance(b);
        nd = 2 * p - 1;
        // Doubling pays once 2 * nd - 0.25 exceeds nd, that is for p above 0.625, and taking costs
        // the opponent as much as dropping at p = 0.8125.
        take = 2 * nd - 0.25;  // doubling gives the cube away
        too_good = too_good || p > 0.97;
    }
    double best = std::max(nd, std::min(take, drop));
    // 0 is no double, 1 double and take, 2 double and drop, 3 too good. By the formula p = 0.6
    // gives 0, p = 0.7 gives 1 (0.55 against 0.4), p = 0.85 gives 2 and p = 0.98 gives 3. A tie
    // between doubling and holding goes to no double.
    int action = too_good ? 3 : best == nd ? 0 : take < drop ? 1 : 2;
    return {{"NoDoubleEquity", nd},
            {"TakeEquity", take},
            {"DropEquity", drop},
            {"DoubleTakeGain", take - nd},
            {"DoubleDropGain", drop - nd},
            {"RecommendedAction", action},
            {"TooGoodToDouble", too_good},
            {"OurWinProb", p},
            {"OurGammonProb", 0.1 * p * p},
            {"OurBackgammonProb", 0.005 * p * p},
            {"OppWinProb", 1 - p},
            {"OppGammonProb", 0.1 * (1 - p) * (1 - p)},
            {"OppBackgammonProb", 0.005 * (1 - p) * (1 - p)}};
}

// ---- one request -----------------------------------------------------------

// A test arms a failure while the engine runs by writing a file named after the
// method into the fault folder. Removing the file claims it, so of all the
// engine's processes exactly one request fails per file.
bool claims_failure(const std::string& method) {
    // An empty method is a prefix of every name and would claim any file in the folder.
    if (g.fail_next_dir.empty() || method.empty()) return false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(g.fail_next_dir, ec)) {
        const std::string name = entry.path().filename().string();
        // The name is tested first so that files for other methods stay. remove returns true just
        // for the caller that really deleted the file, which settles a race between processes.
        if (name.rfind(method, 0) == 0 && std::filesystem::remove(entry.path(), ec)) return true;
    }
    return false;
}

// Works out one reply without sending it. The switches are tried in a fixed order and the first
// that applies decides, so a fault file is left in place when an earlier switch has already
// answered.
json answer(const json& request, const std::string& raw) {
    json id = request.contains("id") ? request["id"] : json();
    std::string method = request.value("method", "");
    json params = request.contains("params") ? request["params"] : json();
    json reply = {{"jsonrpc", "2.0"}, {"id", id}};
    if (g.neither) return reply;
    if (!g.error_method.empty() && (g.error_method == method || g.error_method == "*")) {
        reply["error"] = {{"code", -32000}, {"message", "test engine refuses " + method}};
        return reply;
    }
    if (g.null_result) {
        reply["result"] = nullptr;
        return reply;
    }
    if (g.big >= 0) {
        reply["result"] = {{"blob", std::string(static_cast<std::size_t>(g.big), 'x')}};
        return reply;
    }
    if (g.echo) {
        reply["result"] = {{"id", id}, {"method", method}, {"params", params}, {"raw", raw}, {"pid", ::getpid()}};
        return reply;
    }
    if (claims_failure(method)) {
        reply["error"] = {{"code", -32000}, {"message", "the evaluation was interrupted; ask again"}};
        return reply;
    }
    try {
        json result;
        if (method == "describe")
            result = describe();
        else if (method == "evaluatePosition")
            result = evaluate_position(params);
        else if (method == "evaluateMoves")
            result = evaluate_moves(params);
        else if (method == "evaluateCube")
            result = evaluate_cube(params);
        else
            throw RpcError{-32601, "method not found: " + method};
        reply["result"] = std::move(result);
    } catch (const RpcError& f) {
        reply["error"] = {{"code", f.code}, {"message", f.message}};
    }
    return reply;
}

// A frame with the given body, as raw bytes.
void send_raw(const std::string& body) {
    // Goes around send because dump could not produce these broken texts. The header switches
    // therefore have no effect here.
    write_all("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The id is pasted in as JSON text, so under string-id request 7 is answered with the string 7
// instead of the number. An unknown kind is noticed at the first reply, not at start-up.
void send_junk(const json& request) {
    const std::string id = request.contains("id") ? request["id"].dump() : "null";
    const std::size_t depth = 65000;
    auto deep = [&] { return std::string(depth, '[') + std::string(depth, ']'); };
    if (g.junk == "not-json")
        send_raw("this is not json");
    else if (g.junk == "bad-utf8")
        send_raw("{\"id\":" + id + ",\"result\":\"\xff\xfe\"}");
    else if (g.junk == "nan")
        send_raw("{\"id\":" + id + ",\"result\":NaN}");
    else if (g.junk == "string-id")
        send_raw("{\"id\":\"" + id + "\",\"result\":1}");
    else if (g.junk == "deep-result")
        send_raw("{\"id\":" + id + ",\"result\":" + deep() + "}");
    else if (g.junk == "deep-error")
        send_raw("{\"id\":" + id + ",\"error\":" + deep() + "}");
    else if (g.junk == "deep-other")
        send_raw("{\"method\":\"log\",\"params\":" + deep() + "}");
    else
        usage("unknown --junk kind");
}

// Sets the order on the wire: the delay, the progress messages, the notification named other, any
// stray replies and last the real one. Junk replaces all that follows the delay.
void respond(const json& request, const std::string& raw) {
    if (g.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g.delay_ms));
    if (!g.junk.empty()) {
        send_junk(request);
        return;
    }
    for (int k = 0; k < g.progress; ++k) {
        if (k % 2 == 0)
            send({{"jsonrpc", "2.0"}, {"method", "progress"}, {"params", {{"done", k}, {"total", g.progress}}}});
        else
            send({{"jsonrpc", "2.0"}, {"method", "progress"}});
    }
    if (g.progress > 0) send({{"jsonrpc", "2.0"}, {"method", "other"}});
    json reply = answer(request, raw);
    if (g.unknown_id) send({{"jsonrpc", "2.0"}, {"id", 987654321}, {"result", "stray"}});
    // An extra copy goes out first with a fractional id, 7.5 for request 7, so a reader that
    // truncates ids would take it for the answer.
    if (g.float_id && reply["id"].is_number()) {
        json odd = reply;
        odd["id"] = reply["id"].get<double>() + 0.5;
        send(odd);
    }
    send(reply);
}

// Moves i on to the value, so main's loop does not read it as a switch. The whole text must be a
// decimal number: 12x is refused because strtol stops at the x.
long number_arg(int& i, int argc, char** argv) {
    if (i + 1 >= argc) usage("a switch needs a value");
    char* end = nullptr;
    long v = std::strtol(argv[++i], &end, 10);
    if (!end || *end) usage("a switch needs a number");
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--echo")
            g.echo = true;
        else if (a == "--delay-ms")
            g.delay_ms = static_cast<int>(number_arg(i, argc, argv));
        else if (a == "--reverse")
            g.reverse = static_cast<int>(number_arg(i, argc, argv));
        else if (a == "--progress")
            g.progress = static_cast<int>(number_arg(i, argc, argv));
        else if (a == "--error" && i + 1 < argc)
            g.error_method = argv[++i];
        else if (a == "--null-result")
            g.null_result = true;
        else if (a == "--neither")
            g.neither = true;
        else if (a == "--unknown-id")
            g.unknown_id = true;
        else if (a == "--float-id")
            g.float_id = true;
        else if (a == "--lowercase-header")
            g.lowercase_header = true;
        else if (a == "--extra-header")
            g.extra_header = true;
        else if (a == "--crlf-after-body")
            g.crlf_after_body = true;
        else if (a == "--garbage-header")
            g.garbage_header = true;
        else if (a == "--exit-after")
            g.exit_after = number_arg(i, argc, argv);
        else if (a == "--no-read")
            g.no_read = true;
        else if (a == "--hang")
            g.hang = true;
        else if (a == "--big")
            g.big = number_arg(i, argc, argv);
        else if (a == "--spread" && i + 1 < argc)
            g.spread = std::atof(argv[++i]);
        else if (a == "--cube" && i + 1 < argc) {
            std::array<double, 3> v{};
            int tg = 0;
            if (std::sscanf(argv[++i], "%lf,%lf,%lf,%d", &v[0], &v[1], &v[2], &tg) < 3) usage("--cube ND,T,D[,tg]");
            g.cube = v;
            g.cube_too_good = tg != 0;
        } else if (a == "--family" && i + 1 < argc)
            g.family = argv[++i];
        else if (a == "--illegal-first")
            g.illegal_first = true;
        else if (a == "--no-alternatives")
            g.no_alternatives = true;
        else if (a == "--contrary" && i + 1 < argc)
            g.contrary = std::atof(argv[++i]);
        else if (a == "--no-cube-level")
            g.no_cube_level = true;
        else if (a == "--fail-next" && i + 1 < argc)
            g.fail_next_dir = argv[++i];
        else if (a == "--record" && i + 1 < argc)
            g.record_dir = argv[++i];
        else if (a == "--junk" && i + 1 < argc)
            g.junk = argv[++i];
        else if (a == "--outlive-input")
            g.outlive_input = true;
        else
            usage(("unknown switch " + a).c_str());
    }

    if (g.no_read) {
        // Ignores its input entirely: only a signal ends it.
        while (true) ::pause();
    }

    br::engine::FrameReader reader(0);
    long answered = 0;
    std::vector<std::pair<json, std::string>> held;
    while (true) {
        auto outcome = reader.read();
        if (!std::holds_alternative<br::engine::FrameBody>(outcome)) {
            if (g.outlive_input)
                while (true) ::pause();
            return 0;  // input ended or broke
        }
        const std::string& raw = std::get<br::engine::FrameBody>(outcome).bytes;
        json request;
        try {
            request = json::parse(raw);
        } catch (const std::exception&) {
            continue;
        }
        // Recorded before the checks that may leave, hang or hold the request back, so a test sees
        // it arrive even if no reply follows. The temporary stream creates an empty file, such as
        // evaluateMoves.7, and closes it at once.
        if (!g.record_dir.empty()) {
            std::string id = request.contains("id") ? request["id"].dump() : "none";
            std::ofstream(std::filesystem::path(g.record_dir) / (request.value("method", "") + "." + id));
        }
        // Needed besides the check after respond: it covers exit_after 0, and a reversed batch,
        // which skips that later check and so leaves on the next request.
        if (g.exit_after >= 0 && answered >= g.exit_after) return 0;
        if (g.hang) continue;
        if (g.garbage_header) {
            write_all("this is not a header\r\n\r\n");
            continue;
        }
        if (g.reverse > 1) {
            // raw points into outcome, which lasts one turn of the loop, so the batch keeps its
            // own copy. With --reverse 3 the requests 1, 2, 3 are answered 3, 2, 1; a batch that
            // never fills gets no replies.
            held.emplace_back(std::move(request), raw);
            if (static_cast<int>(held.size()) < g.reverse) continue;
            for (auto it = held.rbegin(); it != held.rend(); ++it) respond(it->first, it->second);
            answered += static_cast<long>(held.size());
            held.clear();
            continue;
        }
        respond(request, raw);
        ++answered;
        if (g.exit_after >= 0 && answered >= g.exit_after) return 0;
    }
}
