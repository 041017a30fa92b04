#pragma once
// Shared pieces of the engine runner's tests: a working folder for the
// developer file, an event sink that records, and configs that run the test
// engine; files, folders and waits come from the tests' shared support.
#include "app.hpp"
#include "engine_config.hpp"
#include "engine_host.hpp"
#include "test_common.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace br::engine::testing {

// The error text of a result, for a check and for the message of one that
// unexpectedly succeeded.
template <typename T>
std::string error_text(const Result<T>& r) {
    return r ? "(no error)" : r.error().message;
}

inline const std::string kTestEngine = BR_TEST_ENGINE;

using br::test::wait_until;
using br::test::write_file;

struct TempDir : br::test::TempDir {
    TempDir() : br::test::TempDir("br-engines") {}
};

// Runs the test in a fresh working folder (with a parent of its own), with
// the app and data folders inside it.
struct Sandbox {
    TempDir root;
    std::filesystem::path work;
    std::filesystem::path old_cwd = std::filesystem::current_path();
    Sandbox() {
        work = root.path / "work";
        std::filesystem::create_directories(work);
        std::filesystem::current_path(work);
        ::setenv("XDG_DATA_HOME", (root.path / "data").c_str(), 1);
        ::setenv("BR_APP_DIR", (root.path / "app").c_str(), 1);
        std::filesystem::create_directories(root.path / "app");
    }
    ~Sandbox() { std::filesystem::current_path(old_cwd); }
};

// The application layer's side of the runner, with the settings kept in
// memory and the data folder inside the sandbox.
struct FakeHost {
    EngineSettings settings;
    std::filesystem::path data;
    explicit FakeHost(const Sandbox& box) : data(box.root.path / "data") {}
    EngineHost host() {
        EngineHost h;
        h.load_settings = [this] { return settings; };
        h.save_use_dev_engine_file = [this](bool use) -> Result<void> {
            settings.use_dev_engine_file = use;
            return {};
        };
        h.local_data_dir = [this] { return data; };
        return h;
    }
};

struct RecordingSink : EventSink {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Json>> events;
    void emit(const std::string& event, const Json& payload) override {
        {
            std::lock_guard lock(mutex);
            events.emplace_back(event, payload);
        }
        changed.notify_all();
    }
};

inline EngineConfig test_engine(const std::string& id, std::vector<std::string> args = {},
                                std::optional<std::uint64_t> instances = std::nullopt) {
    return EngineConfig{id, "Test " + id, kTestEngine, std::move(args), std::nullopt, instances};
}

inline std::string engines_file(const std::vector<EngineConfig>& engines) {
    Json list = Json::array();
    for (const auto& e : engines) list.push_back(e.to_json());
    return Json{{"engines", list}}.dump(2);
}

// How many requests a test engine run with `--record dir` has read.
inline std::size_t requests_read(const std::filesystem::path& dir) {
    std::error_code ec;
    auto it = std::filesystem::directory_iterator(dir, ec);
    return ec ? 0 : static_cast<std::size_t>(std::distance(it, std::filesystem::directory_iterator()));
}

// A process id that no longer names a live child: reaped and gone.
inline bool pid_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace br::engine::testing
