#pragma once
// Shared by the host's C++ tests: files read and written whole, temporary
// folders, a wait for a condition, a private home with the environment
// pointed at it, and the records the process-wide log took.
#include "logging.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace br::test {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A fresh folder under the temporary directory, removed with this object.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& tag = "br-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// Polls `done` until it holds or `limit` has passed; a deadline, not a
// measure, so it is generous for a busy machine.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// A fresh folder with BR_APP_DIR, XDG_DATA_HOME and XDG_CONFIG_HOME inside.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir.emplace("br-core");
        root = m_dir->path;
        app = root / "app";
        setenv("BR_APP_DIR", app.c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    }
    void TearDown() override { m_dir.reset(); }
    std::filesystem::path root, app;

private:
    std::optional<TempDir> m_dir;
};

// The process-wide log, installed once into a folder of its own, and read
// back line by line.
class LogCapture {
public:
    static LogCapture& get() {
        static LogCapture capture;
        return capture;
    }
    // Lines written since the last call.
    std::string take() {
        std::string all = read_file(m_file);
        std::string fresh = all.size() >= m_seen ? all.substr(m_seen) : all;
        m_seen = all.size();
        return fresh;
    }

private:
    LogCapture() : m_dir("br-core-log"), m_file(m_dir.path / "Brindlemar-Desktop.log") {
        if (auto err = install_logging({m_dir.path})) ADD_FAILURE() << *err;
    }
    TempDir m_dir;
    std::filesystem::path m_file;
    std::size_t m_seen = 0;
};

}  // namespace br::test
