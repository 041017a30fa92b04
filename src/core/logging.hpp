#pragma once
// One log for the whole process. Records carry a level and a target (a
// module path such as brindlemar_desktop_lib::store). Once installed, every
// record at info or above goes to standard output and to one file
// Brindlemar-Desktop.log in each log folder, as
//   [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message
// in UTC. A file never grows past 40000 bytes: it is begun afresh instead,
// and no older file is kept. Before installation nothing is written.
#include "result.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace br {

enum class Level { Error, Warn, Info, Debug, Trace };

inline constexpr std::size_t kLogFileLimit = 40000;

void log(Level level, const std::string& target, const std::string& message);

inline void log_error(const std::string& target, const std::string& message) { log(Level::Error, target, message); }
inline void log_warn(const std::string& target, const std::string& message) { log(Level::Warn, target, message); }
inline void log_info(const std::string& target, const std::string& message) { log(Level::Info, target, message); }

// A record the page forwards through the log plugin: `level` (1 trace to
// 5 error), `message`, and the call site `location` (with `file`, `line`
// and `keyValues`, which the line does not show).
void log_from_page(const nlohmann::ordered_json& record);

// The line of one record, line feed included.
std::string format_log_line(std::chrono::system_clock::time_point when, const std::string& target, Level level,
                            const std::string& message);

// One log file: the size check, the fresh start and the write happen under
// one lock, so lines from many threads never mix.
class LogFile {
public:
    // Opens for appending; a file already at the limit is begun afresh.
    // Throws std::runtime_error with the reason.
    explicit LogFile(std::filesystem::path path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void write(const std::string& line);

private:
    void start_afresh();

    std::mutex m_mutex;
    std::filesystem::path m_path;
    int m_fd = -1;
    std::size_t m_size = 0;
};

// The outputs of one logger. The process has one, installed by setup;
// tests build their own.
class Logger {
public:
    // Creates the folders and opens one file in each. Throws
    // std::runtime_error with the reason; nothing is kept then.
    Logger(const std::vector<std::filesystem::path>& folders, bool to_stdout);

    void write(Level level, const std::string& target, const std::string& message);

private:
    bool m_stdout;
    std::mutex m_stdout_mutex;
    std::vector<std::unique_ptr<LogFile>> m_files;
};

// Makes a logger over these folders the process-wide one. Fails when a
// folder or file cannot be had, or a logger is installed already.
Result<void> install_logging(const std::vector<std::filesystem::path>& folders);

}  // namespace br
