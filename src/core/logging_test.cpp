/*
 * Checks the line format, the size limit, writing from many threads and the records sent by the
 * page. Most tests build their own LogFile or Logger in a temporary folder and read the file back
 * from disk. The last test is different: it goes through the process-wide logger, which can be
 * installed only once, and so expects one to be there already.
 */
#include "logging.hpp"
#include "test_common.hpp"

#include <regex>
#include <thread>

namespace br {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// googletest builds a new fixture for each test, so no test sees another's files. `root` is copied
// from `m_dir` and must stay declared after it.
class LogFileTest : public ::testing::Test {
protected:
    fs::path file() const { return root / "Brindlemar-Desktop.log"; }
    // `size` counts the line feed, so it must be at least 1.
    static std::string line_of(std::size_t size) { return std::string(size - 1, 'x') + "\n"; }
    test::TempDir m_dir{"br-core"};
    fs::path root = m_dir.path;
};

// At 23:04:05 UTC it is 08:04:05 on the next day in Tokyo, so a line in local time would differ in
// both date and hour. tzset() makes the changed TZ take effect, and the second pair of calls
// undoes it for the tests that follow. An empty message still leaves the space after the level.
TEST(LogLine, FormatIsUtcWhateverTheZone) {
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    // 2026-01-02 23:04:05 UTC is already the 3rd in Tokyo.
    auto when = std::chrono::system_clock::from_time_t(1767395045);
    EXPECT_EQ("[2026-01-02][23:04:05][brindlemar_desktop_lib::store][WARN] a message\n",
              format_log_line(when, "brindlemar_desktop_lib::store", Level::Warn, "a message"));
    EXPECT_EQ("[2026-01-02][23:04:05][t][ERROR] \n", format_log_line(when, "t", Level::Error, ""));
    unsetenv("TZ");
    tzset();
}

struct SizeCase {
    const char* name;
    std::size_t prefill;  // bytes in the file before it is opened
    std::size_t line;     // the one line then written
    std::size_t kept;     // bytes of the prefill still there afterwards
    // Found by googletest through the argument's type; a failure then shows the case's name
    // instead of its raw bytes.
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class LogFileSize : public LogFileTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(LogFileSize, BeginsAfreshOnlyPastTheLimit) {
    const auto& c = GetParam();
    // Without a prefill the file does not exist yet, so opening must also create it. The prefill's
    // letter differs from that of line_of(), which tells old bytes from new ones.
    if (c.prefill) write_file(file(), std::string(c.prefill, 'p'));
    {
        LogFile log(file());
        log.write(line_of(c.line));
    }
    std::string bytes = read_file(file());
    EXPECT_EQ(c.kept + c.line, bytes.size());
    EXPECT_EQ(std::string(c.kept, 'p'), bytes.substr(0, c.kept));
    EXPECT_EQ(line_of(c.line), bytes.substr(c.kept));
}

// 39990 + 10 is exactly 40000 and is kept, while 39990 + 11 is one too many. At opening the rule
// is stricter: a file of exactly 40000 bytes is already begun afresh. The case names become test
// names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, LogFileSize,
                         ::testing::Values(SizeCase{"appended_below_the_limit", 39990, 10, 39990},
                                           SizeCase{"full_at_opening_is_begun_afresh", 40000, 10, 0},
                                           SizeCase{"over_at_opening_is_begun_afresh", 45000, 10, 0},
                                           SizeCase{"a_line_past_the_limit_starts_a_new_file", 39990, 11, 0},
                                           SizeCase{"a_huge_line_goes_whole_into_an_empty_file", 0, 50000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The forty lines of 1000 bytes fill the file to the limit, and the next five bytes restart it.
// The 50000-byte line then replaces those and stays whole, until the line after it restarts the
// file again. The file can be read while the log is open because lines are not buffered in the
// process.
TEST_F(LogFileTest, CountsWhatItWroteAndRestartsWithTheLineThatDoesNotFit) {
    LogFile log(file());
    for (int i = 0; i < 40; ++i) log.write(line_of(1000));
    EXPECT_EQ(40000u, read_file(file()).size()) << "exactly the limit is allowed";
    log.write("next\n");
    EXPECT_EQ("next\n", read_file(file()));
    log.write(line_of(50000));
    EXPECT_EQ(line_of(50000), read_file(file()));
    log.write("after\n");
    EXPECT_EQ("after\n", read_file(file()));
}

TEST_F(LogFileTest, LinesFromManyThreadsNeverMix) {
    Logger logger({root / "one", root / "two"}, false);
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i)
                logger.write(Level::Info, "thread" + std::to_string(t),
                             std::string(20 + (i % 50), static_cast<char>('a' + t)));
        });
    for (auto& th : threads) th.join();
    // The back-reference demands 20 to 69 copies of one letter, the lengths the threads write, so
    // a line with another thread's text spliced in does not match.
    const std::regex line(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[thread(\d)\]\[INFO\] ([a-h])\2{19,68})");
    for (const char* folder : {"one", "two"}) {
        std::istringstream in(read_file(root / folder / "Brindlemar-Desktop.log"));
        std::string text;
        int count = 0;
        for (std::smatch m; std::getline(in, text); ++count) {
            ASSERT_TRUE(std::regex_match(text, m, line)) << text;
            EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a') << text;
        }
        // The 8000 lines average 83.5 bytes, 668000 in all, so each file restarts sixteen times.
        // What is left for the last one is a little over 28000 bytes, about 340 lines.
        EXPECT_GT(count, 300);
    }
}

TEST_F(LogFileTest, DebugAndTraceGoNowhere) {
    Logger logger({root}, false);
    logger.write(Level::Debug, "t", "d");
    logger.write(Level::Trace, "t", "t");
    EXPECT_EQ("", read_file(file()));
}

// `blocker` is a plain file, so no folder can be made beneath it. The good folder comes first, so
// the failure strikes when one log file is already open.
TEST_F(LogFileTest, AFolderThatCannotBeMadeFailsTheWholeLogger) {
    write_file(root / "blocker", "");
    EXPECT_THROW(Logger({root / "ok", root / "blocker" / "logs"}, false), std::runtime_error);
}

// The process-wide logger: installed once, fed by the host and the page.
TEST_F(LogFileTest, PageRecordsReachTheLogWithTheirTarget) {
    test::LogWatch capture;
    capture.take();
    // The refusal comes before a Logger is built, so no log file is opened in `root`.
    auto installed = install_logging({root});
    ASSERT_FALSE(installed);
    EXPECT_EQ("a process-wide logger is installed already", installed.error().message);
    log_from_page({{"level", 4}, {"message", "x"}});
    log_from_page({{"level", 5}, {"message", "boom"}, {"location", "app/main.ts:12"}, {"line", 12}});
    log_from_page({{"level", 3}, {"message", "hello"}, {"keyValues", {{"a", "b"}}}});
    log_from_page({{"level", 2}, {"message", "debug is dropped"}});
    log_from_page({{"level", 1}, {"message", "trace is dropped"}});
    std::string lines = capture.take();
    // The whole captured text has to match, so a line from the debug or trace record would fail
    // the test. The line breaks inside the raw string stand for the line feeds that end the
    // records.
    const std::regex expected(
        R"(\[[-\d]{10}\]\[[:\d]{8}\]\[webview\]\[WARN\] x
\[[-\d]{10}\]\[[:\d]{8}\]\[webview:app/main.ts:12\]\[ERROR\] boom
\[[-\d]{10}\]\[[:\d]{8}\]\[webview\]\[INFO\] hello
)");
    EXPECT_TRUE(std::regex_match(lines, expected)) << lines;
}

}  // namespace
}  // namespace br
