#include "memory_return.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace br {
namespace {

long resident_bytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

constexpr long kGarbageBytes = 48L << 20;

// What a large call leaves: on a thread of its own, as the dispatcher runs
// calls, many small nodes (a parsed JSON tree's strings) touched and freed,
// with the last of them still held, so the arena cannot simply shrink from
// its top. Returns the held block.
std::unique_ptr<std::string> freed_call_memory() {
    std::unique_ptr<std::string> held;
    std::thread([&held] {
        std::vector<std::unique_ptr<std::string>> nodes;
        for (long made = 0; made < kGarbageBytes; made += 200) nodes.push_back(std::make_unique<std::string>(180, 'x'));
        held = std::make_unique<std::string>(180, 'y');
    }).join();
    return held;
}

TEST(MemoryReturn, ALargeCallGivesTheFreedMemoryBackAndASmallOneLeavesIt) {
    struct Case {
        const char* name;
        std::size_t request_bytes;
        std::size_t reply_bytes;
        bool gives_back;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"a small call", 200, 4096, false},
             {"just under the bound both ways", kLargeMessageBytes - 1, kLargeMessageBytes - 1, false},
             {"a large request (a match saved)", 8 << 20, 40, true},
             {"a large reply (a match loaded)", 60, 8 << 20, true},
             {"a request of exactly the bound", kLargeMessageBytes, 0, true},
         }) {
        SCOPED_TRACE(c.name);
        auto held = freed_call_memory();
        const long before = resident_bytes();
        ASSERT_GT(before, kGarbageBytes);
        EXPECT_EQ(give_back_after_call(c.request_bytes, c.reply_bytes), c.gives_back);
        const long given_back = before - resident_bytes();
        if (c.gives_back)
            EXPECT_GT(given_back, kGarbageBytes / 2);
        else
            EXPECT_LT(given_back, kGarbageBytes / 4);
        // The next case starts from an allocator with nothing to give back.
        held.reset();
        give_back_after_call(kLargeMessageBytes, 0);
    }
}

TEST(MemoryReturn, ABurstOfSmallCallsIsGivenBackAtTheQuietMomentAfterIt) {
    struct Case {
        const char* name;
        std::vector<std::size_t> replies;  // the calls' reply sizes, in order (requests of 100 bytes)
        bool given_back_when_quiet;
    };
    const std::size_t tenth = kLargeMessageBytes / 10;
    for (const Case& c : std::initializer_list<Case>{
             {"a few small calls", {400, 900, 12000}, false},
             {"a burst adding up to a large call", std::vector<std::size_t>(11, tenth), true},
             {"a burst whose large call gave memory back already", {tenth, tenth, 8 << 20}, false},
             {"a burst after a large call",
              {8 << 20, tenth, tenth, tenth, tenth, tenth, tenth, tenth, tenth, tenth, tenth},
              true},
         }) {
        SCOPED_TRACE(c.name);
        AnsweredCalls calls;
        for (std::size_t bytes : c.replies) calls.answered(100, bytes);
        auto held = freed_call_memory();
        const long before = resident_bytes();
        EXPECT_EQ(calls.quiet(), c.given_back_when_quiet);
        const long given_back = before - resident_bytes();
        if (c.given_back_when_quiet)
            EXPECT_GT(given_back, kGarbageBytes / 2);
        else
            EXPECT_LT(given_back, kGarbageBytes / 4);
        // Once given back, a quiet moment has nothing more to give.
        EXPECT_FALSE(calls.quiet());
        held.reset();
        give_back_after_call(kLargeMessageBytes, 0);
    }
}

// A grading's engine calls are answered on threads of their own, and a call
// frees everything it built: what it took then lies at the top of the heap
// the thread allocated from, which only the main heap gives back. Run in a
// process of its own, as the host does it first thing, before any thread.
TEST(MemoryReturnDeathTest, WithOneHeapWhatThreadsFreedIsGivenBackWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto freed_by_threads_comes_back = [] {
        // As the store sets it: freed memory at a heap's top is never given back on its own.
        if (mallopt(M_TRIM_THRESHOLD, 64 << 20) != 1 || !share_one_heap()) std::_Exit(2);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([] {
                std::vector<std::unique_ptr<std::string>> nodes;
                for (long made = 0; made < kGarbageBytes / 4; made += 200)
                    nodes.push_back(std::make_unique<std::string>(180, 'x'));
            });
        for (auto& t : threads) t.join();
        const long before = resident_bytes();
        give_back_after_call(kLargeMessageBytes, 0);
        std::_Exit(before - resident_bytes() > kGarbageBytes / 2 ? 0 : 1);
    };
    EXPECT_EXIT(freed_by_threads_comes_back(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace br
