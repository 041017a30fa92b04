/*
 * Turns log records into single lines and writes them to standard output and the log files. log()
 * finds the process's logger through an atomic pointer and drops the record while there is none;
 * records from the page are translated first and then take the same way. The logger filters by
 * level, formats the line once and hands that same text to its outputs. Standard output and each
 * file have a lock of their own, so a slow file does not hold up writers to another.
 */
#include "logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace br {

namespace fs = std::filesystem;

namespace {

const char* level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

// Below the threshold: dropped before anything is formatted.
bool enabled(Level level) { return level == Level::Error || level == Level::Warn || level == Level::Info; }

// errno_text(2) gives "No such file or directory (os error 2)". The code is passed in, so later
// calls that change errno do not matter.
std::string errno_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// write() may take fewer bytes than it was given: if it takes 60 of 100, the pointer moves on by
// 60 and the loop sends the other 40. A signal that interrupts the call only causes another try.
void write_all(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a line that cannot be written is lost; nothing depends on it
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Published once and never taken down, so writers need no lock to find it.
std::atomic<Logger*> g_logger{nullptr};
// Makes the check and the store in install_logging() one step. Without it two callers could both
// find no logger and both build one.
std::mutex g_install_mutex;

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point when, const std::string& target, Level level,
                            const std::string& message) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line = stamp;
    // The 12 covers the brackets, the space and the line feed (6) and the longest level name (5).
    line.reserve(line.size() + target.size() + message.size() + 12);
    line += '[';
    line += target;
    line += "][";
    line += level_name(level);
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

// The size is taken from the file's end, so the count goes on from what earlier runs wrote. A
// throw here leaks nothing, since the descriptor is negative in both cases.
LogFile::LogFile(fs::path path) : m_path(std::move(path)) {
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) throw std::runtime_error("cannot open " + m_path.string() + ": " + errno_text(errno));
    off_t end = ::lseek(m_fd, 0, SEEK_END);
    m_size = end > 0 ? static_cast<std::size_t>(end) : 0;
    if (m_size >= kLogFileLimit) start_afresh();
    if (m_fd < 0) throw std::runtime_error("cannot open " + m_path.string() + ": " + errno_text(errno));
}

LogFile::~LogFile() {
    if (m_fd >= 0) ::close(m_fd);
}

// Call it with m_mutex held, or from the constructor, where no other thread knows the object. If
// the open fails, m_fd is left negative, which the constructor reports and write() checks for.
void LogFile::start_afresh() {
    ::close(m_fd);
    ::unlink(m_path.c_str());
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    m_size = 0;
}

void LogFile::write(const std::string& line) {
    std::lock_guard lock(m_mutex);
    // With 39990 bytes in the file a line of 10 still fits, while one of 11 starts a new file. An
    // empty file is never restarted, so a line longer than the limit is written whole.
    if (m_size > 0 && m_size + line.size() > kLogFileLimit) start_afresh();
    if (m_fd < 0) return;
    write_all(m_fd, line);
    m_size += line.size();
}

Logger::Logger(const std::vector<fs::path>& folders, bool to_stdout) : m_stdout(to_stdout) {
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) throw std::runtime_error("cannot create " + folder.string() + ": " + errno_text(ec.value()));
        // Held by pointer because a LogFile contains a mutex and cannot be moved when the vector
        // grows. If a later folder throws, the files opened so far are closed with the vector.
        m_files.push_back(std::make_unique<LogFile>(folder / "Brindlemar-Desktop.log"));
    }
}

// Formatting once gives the outputs the same time stamp. The list of files does not change after
// construction, so it is read without a lock.
void Logger::write(Level level, const std::string& target, const std::string& message) {
    if (!enabled(level)) return;
    std::string line = format_log_line(std::chrono::system_clock::now(), target, level, message);
    if (m_stdout) {
        std::lock_guard lock(m_stdout_mutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    for (auto& f : m_files) f->write(line);
}

Result<void> install_logging(const std::vector<fs::path>& folders) {
    std::lock_guard lock(g_install_mutex);
    if (g_logger.load()) return failed("a process-wide logger is installed already");
    try {
        // Lives until the process ends, like the files it holds open.
        g_logger.store(new Logger(folders, true));
    } catch (const std::exception& e) {
        // The pointer is still null here, so a later call may try again with other folders.
        return failed(e.what());
    }
    return {};
}

void log(Level level, const std::string& target, const std::string& message) {
    if (Logger* logger = g_logger.load()) logger->write(level, target, message);
}

// The page counts levels up from trace, the reverse of Level's order, hence the mapping by hand. A
// missing or non-integer level counts as info. A message that is not a string is logged as its
// JSON text, and a missing one as an empty message.
void log_from_page(const nlohmann::ordered_json& record) {
    if (!record.is_object()) return;
    Level level = Level::Info;
    if (auto it = record.find("level"); it != record.end() && it->is_number_integer()) {
        switch (it->get<int>()) {
            case 1: level = Level::Trace; break;
            case 2: level = Level::Debug; break;
            case 3: level = Level::Info; break;
            case 4: level = Level::Warn; break;
            case 5: level = Level::Error; break;
            default: return;  // no such level: the plugin refuses the record
        }
    }
    std::string message;
    if (auto it = record.find("message"); it != record.end())
        message = it->is_string() ? it->get<std::string>() : it->dump();
    std::string target = "webview";
    if (auto it = record.find("location"); it != record.end() && it->is_string())
        target += ":" + it->get<std::string>();
    log(level, target, message);
}

}  // namespace br
