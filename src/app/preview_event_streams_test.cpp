/*
 * Checks the frames, their order, the stream cap and the closing of streams, all on one thread:
 * emit only queues, so a later next finds its frame without waiting.
 */
#include "preview_event_streams.hpp"

#include "preview_limits.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace br::preview {
namespace {

TEST(PreviewEventStreams, EveryOpenStreamGetsEachEventInOrder) {
    EventStreams streams;
    auto first = streams.open();
    auto second = streams.open();
    ASSERT_TRUE(first && second);
    streams.emit("engineReady", Json{{"id", "bep-test"}});
    streams.emit("matchSaved", Json{{"id", 7}});
    for (const auto& s : {first, second}) {
        EXPECT_EQ(streams.next(s), "data: {\"event\":\"engineReady\",\"payload\":{\"id\":\"bep-test\"}}\n\n");
        EXPECT_EQ(streams.next(s), "data: {\"event\":\"matchSaved\",\"payload\":{\"id\":7}}\n\n");
    }
}

TEST(PreviewEventStreams, AFrameIsOneLineOfAscii) {
    // A bare line break would end the frame early, and the stream is read
    // as UTF-8 only by some clients.
    EventStreams streams;
    auto s = streams.open();
    streams.emit("note", Json{{"text", "two\nlines \xC3\xA9"}});
    EXPECT_EQ(streams.next(s), "data: {\"event\":\"note\",\"payload\":{\"text\":\"two\\nlines \\u00e9\"}}\n\n");
}

TEST(PreviewEventStreams, AStreamGetsOnlyWhatComesWhileItIsOpen) {
    EventStreams streams;
    auto early = streams.open();
    streams.emit("before", Json::object());
    auto late = streams.open();
    streams.close(early);
    streams.emit("after", Json::object());
    EXPECT_EQ(streams.next(late), "data: {\"event\":\"after\",\"payload\":{}}\n\n");
    // The stream is off the list but the test's pointer keeps it alive: it still holds "before"
    // and never got "after".
    EXPECT_EQ(early->queue.size(), 1u);
}

TEST(PreviewEventStreams, OpenStreamsAreCappedAndAClosedOneMakesRoom) {
    EventStreams streams;
    std::vector<std::shared_ptr<EventStreams::Stream>> open;
    for (std::size_t i = 0; i < kMaxEventStreams; ++i) {
        open.push_back(streams.open());
        ASSERT_TRUE(open.back()) << i;
    }
    EXPECT_FALSE(streams.open());
    streams.close(open.front());
    EXPECT_TRUE(streams.open());
    // The stream opened just above still counts although its pointer was dropped, since the list
    // holds it until close; one closing made room for exactly one.
    EXPECT_FALSE(streams.open());
}

TEST(PreviewEventStreams, ClosingAllEndsEveryStreamEvenWithFramesWaiting) {
    EventStreams streams;
    auto busy = streams.open();
    streams.emit("pending", Json::object());
    auto idle = streams.open();
    streams.close_all();
    // A closed stream satisfies the wait at once, so neither call sits out the quiet second.
    EXPECT_EQ(streams.next(idle), std::nullopt);
    EXPECT_EQ(streams.next(busy), std::nullopt);
}

}  // namespace
}  // namespace br::preview
