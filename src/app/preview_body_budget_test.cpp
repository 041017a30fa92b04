#include "preview_body_budget.hpp"

#include <gtest/gtest.h>

#include <future>

namespace br::preview {
namespace {

// A stopped server's budget never waits: a take that does not fit is
// refused at once, which shows what is held without a clock.
struct PreviewBodyBudget : ::testing::Test {
    BodyBudget budget;
    StopState running;
    StopState stopped;
    PreviewBodyBudget() { stopped.stop(); }
};

TEST_F(PreviewBodyBudget, HoldsTwoLargestBodiesAndGivesRoomBack) {
    ASSERT_TRUE(budget.take(kMaxBodyBytes, running));
    ASSERT_TRUE(budget.take(kMaxBodyBytes, running));
    EXPECT_FALSE(budget.take(1, stopped));
    budget.give(kMaxBodyBytes);
    EXPECT_FALSE(budget.take(kMaxBodyBytes + 1, stopped));
    EXPECT_TRUE(budget.take(kMaxBodyBytes, stopped));
    budget.give(kMaxBodyBytes);
    budget.give(kMaxBodyBytes);
    EXPECT_TRUE(budget.take(kBodiesInFlightBytes, stopped));
}

TEST_F(PreviewBodyBudget, AWaitingBodyIsLetInOnceRoomIsGiven) {
    ASSERT_TRUE(budget.take(kBodiesInFlightBytes, running));
    auto waiting = std::async(std::launch::async, [&] { return budget.take(kMaxBodyBytes, running); });
    budget.give(kMaxBodyBytes);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    EXPECT_FALSE(budget.take(1, stopped));
}

TEST(PreviewStopState, WritesGetAShortGraceOnceStopped) {
    StopState stop;
    const auto later = Clock::now() + std::chrono::hours(1);
    EXPECT_FALSE(stop.stopping());
    EXPECT_EQ(stop.write_deadline(later), later);
    EXPECT_EQ(stop.write_deadline(Clock::time_point::max()), Clock::time_point::max());

    const auto before = Clock::now();
    stop.stop();
    const auto after = Clock::now();
    EXPECT_TRUE(stop.stopping());
    const auto deadline = stop.write_deadline(later);
    EXPECT_GE(deadline, before + kStopWriteGrace);
    EXPECT_LE(deadline, after + kStopWriteGrace);
    // A deadline sooner than the grace stays as it is.
    EXPECT_EQ(stop.write_deadline(before), before);
    // A second stop does not move the grace on.
    stop.stop();
    EXPECT_EQ(stop.write_deadline(later), deadline);
}

}  // namespace
}  // namespace br::preview
