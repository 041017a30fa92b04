#pragma once
// Shared by the C++ tests of every layer: files read and written whole,
// temporary folders, a wait for a condition, and the process-wide log
// installed once and read back. Header-only, on the core alone, so the
// store's and the engines' tests use it without the application layer.
#include "logging.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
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

// A fresh folder `<tag>-XXXXXX` in `parent`; the caller removes it.
inline std::filesystem::path make_temp_dir(
    const std::string& tag, const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / (tag + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder like " + pattern);
    return pattern;
}

// A fresh folder under the temporary directory, removed with this object.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& tag = "br-test") : path(make_temp_dir(tag)) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// Polls `done` until it holds or `limit` has passed; a deadline, not a
// measure, so it is generous for a busy machine.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The process-wide log of the test program, installed on first use into a
// folder of its own.
inline const std::filesystem::path& test_log_file() {
    static TempDir dir("br-test-log");
    static const std::filesystem::path file = [] {
        if (auto installed = install_logging({dir.path}); !installed) ADD_FAILURE() << installed.error().message;
        return dir.path / "Brindlemar-Desktop.log";
    }();
    return file;
}

// The lines the log took since this watch was made (or since the last take).
class LogWatch {
public:
    LogWatch() : m_offset(size()) {}
    // A watch over the whole log, from its first line.
    static LogWatch whole() { return LogWatch(0); }
    std::string text() const { return since(read_file(test_log_file())); }
    // The new lines, and the watch moved past them.
    std::string take() {
        std::string all = read_file(test_log_file());
        std::string fresh = since(all);
        m_offset = all.size();
        return fresh;
    }
    int count(const std::string& needle) const {
        std::string s = text();
        int n = 0;
        for (std::size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
        return n;
    }

private:
    explicit LogWatch(std::uintmax_t offset) : m_offset(offset) { test_log_file(); }
    std::string since(const std::string& all) const {
        return all.size() >= m_offset ? all.substr(m_offset) : all;  // begun afresh: all of it is new
    }
    static std::uintmax_t size() {
        std::error_code ec;
        auto n = std::filesystem::file_size(test_log_file(), ec);
        return ec ? 0 : n;
    }
    std::uintmax_t m_offset;
};

}  // namespace br::test
