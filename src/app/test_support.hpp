#pragma once
// Shared by the host core's tests: a private temporary folder with the
// environment pointed at it, and the records the process-wide log took.
#include "logging.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

// A fresh folder with BR_APP_DIR, XDG_DATA_HOME and XDG_CONFIG_HOME inside.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/br-core-XXXXXX";
        root = mkdtemp(pattern);
        app = root / "app";
        setenv("BR_APP_DIR", app.c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root, app;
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
    LogCapture() {
        char pattern[] = "/tmp/br-core-log-XXXXXX";
        std::filesystem::path dir = mkdtemp(pattern);
        if (auto err = install_logging({dir})) ADD_FAILURE() << *err;
        m_file = dir / "Brindlemar-Desktop.log";
    }
    ~LogCapture() {
        std::error_code ec;
        std::filesystem::remove_all(m_file.parent_path(), ec);
    }
    std::filesystem::path m_file;
    std::size_t m_seen = 0;
};

}  // namespace br::test
