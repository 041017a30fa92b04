/*
 * Drives a Connection over a local socket pair and checks how it reads, waits, times out, stops
 * and limits bodies. The fixture owns both ends, the stop state and the body budget, and they
 * outlive the Connection a test builds on them. A request begins with start_request, which clears
 * the timed-out and too-large marks of the one before; end_request gives back what its body held.
 * The one-hour timeouts keep a limit that is not under test from ending a read.
 */
#include "preview_connection.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace br::preview {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// One end of a socket pair is the connection, the other its client.
struct PreviewConnection : ::testing::Test {
    // The Connection gets fds[0] and the client is fds[1]; -1 marks an end that was never opened,
    // which the destructor skips.
    int fds[2] = {-1, -1};
    StopState stop;
    BodyBudget budget;

    PreviewConnection() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~PreviewConnection() override {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }

    void client_sends(const std::string& bytes) {
        ASSERT_EQ(::send(fds[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // A failed read and an end of input both come back as an empty string.
    std::string read_some(Connection& conn, std::size_t size) {
        std::string out(size, '\0');
        ssize_t n = conn.read(out.data(), size);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }
    // True when nothing of the budget is held (a stopped take never waits).
    bool budget_free() {
        StopState stopped;
        stopped.stop();
        // Asks for the whole 128 MiB, so even one held body of 1 MiB makes it fail; what it takes
        // is given back at once, leaving the budget as it was.
        if (!budget.take(kBodiesInFlightBytes, stopped)) return false;
        budget.give(kBodiesInFlightBytes);
        return true;
    }
};

TEST_F(PreviewConnection, ReadsThroughItsBufferInAnySize) {
    Connection conn(fds[0], stop, budget, hours(1), hours(1));
    client_sends("POST /openMatch HTTP/1.1\r\n");
    ASSERT_TRUE(conn.wait_for_request(std::chrono::seconds(60)));
    conn.start_request();
    EXPECT_EQ(read_some(conn, 4), "POST");
    // Buffered input counts as a request waiting, with nothing left on the socket.
    EXPECT_TRUE(conn.wait_for_request(std::chrono::seconds(0)));
    EXPECT_TRUE(conn.is_readable());
    // Asked for 100 bytes, the read returns the 22 that are left of the 26 sent instead of waiting
    // for more.
    EXPECT_EQ(read_some(conn, 100), " /openMatch HTTP/1.1\r\n");
    EXPECT_FALSE(conn.timed_out());
}

TEST_F(PreviewConnection, ARequestPastItsDeadlineIsCutOffAndTheNextStartsAfresh) {
    struct Case {
        const char* name;
        milliseconds read_timeout;
        milliseconds deadline;
        bool input;
        bool timed_out;
    };
    // Both failing cases read -1, but only the passed deadline sets timed_out: a read timeout of 0
    // with an hour of deadline left does not. With input already there, a deadline of 0 still
    // yields the byte.
    for (const Case& c : std::initializer_list<Case>{
             {"the deadline passes", hours(1), milliseconds(0), false, true},
             {"a read times out before the deadline", milliseconds(0), hours(1), false, false},
             {"what arrived by the deadline is still read", hours(1), milliseconds(0), true, false},
         }) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        {
            Connection conn(pair[0], stop, budget, c.read_timeout, hours(1), c.deadline);
            if (c.input) {
                ASSERT_EQ(::send(pair[1], "G", 1, MSG_NOSIGNAL), 1);
            }
            conn.start_request();
            char byte;
            EXPECT_EQ(conn.read(&byte, 1), c.input ? 1 : -1) << c.name;
            EXPECT_EQ(conn.timed_out(), c.timed_out) << c.name;
            conn.start_request();
            EXPECT_FALSE(conn.timed_out()) << c.name;
        }
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

TEST_F(PreviewConnection, AStoppingServerEndsTheWaitForInput) {
    Connection conn(fds[0], stop, budget, hours(1), hours(1));
    client_sends("GET / HTTP/1.1\r\n\r\n");
    stop.stop();
    // The request has already arrived, so this shows that a stop outweighs waiting input.
    EXPECT_FALSE(conn.wait_for_request(std::chrono::seconds(60)));
    conn.start_request();
    char byte;
    EXPECT_EQ(conn.read(&byte, 1), -1);
}

TEST_F(PreviewConnection, ALargeBodyHoldsTheBudgetOnceUntilItsAnswer) {
    {
        Connection conn(fds[0], stop, budget, hours(1), hours(1));
        conn.start_request();
        EXPECT_TRUE(conn.admit(kLargeBodyBytes - 1));
        EXPECT_TRUE(budget_free()) << "a small body is not counted";
        EXPECT_TRUE(conn.admit(kLargeBodyBytes));
        // A repeated admit is normal: the server's 100-continue handler and its pre-routing
        // handler may both admit the same request. Were it counted twice and given back once, the
        // check after end_request would fail.
        EXPECT_TRUE(conn.admit(kLargeBodyBytes));
        EXPECT_FALSE(budget_free());
        conn.end_request();
        EXPECT_TRUE(budget_free()) << "counted once, given back once";
        conn.start_request();
        // No end_request follows, so only the Connection's destructor can give this body back.
        EXPECT_TRUE(conn.admit(kMaxBodyBytes));
        EXPECT_FALSE(budget_free());
    }
    EXPECT_TRUE(budget_free()) << "a connection that goes gives its body back";
}

TEST_F(PreviewConnection, ALargeBodyThatDoesNotFitIsRefusedAndASmallOneIsNot) {
    StopState others;
    ASSERT_TRUE(budget.take(kBodiesInFlightBytes, others));
    // Stopped, the refusal comes at once instead of after the wait.
    stop.stop();
    Connection conn(fds[0], stop, budget, hours(1), hours(1));
    conn.start_request();
    EXPECT_FALSE(conn.admit(kLargeBodyBytes));
    EXPECT_TRUE(conn.admit(kLargeBodyBytes - 1));
    budget.give(kBodiesInFlightBytes);
}

TEST_F(PreviewConnection, ABodyPastTheLimitIsCutOff) {
    Connection conn(fds[0], stop, budget, hours(1), hours(1), hours(1));
    // The client sends more than the limit allows, as a chunked body may;
    // it stops once its end is closed.
    std::thread client([fd = fds[1]] {
        const std::string chunk(1 << 16, 'x');
        std::size_t sent = 0;
        // Goes two chunks past the limit, then ends its input, so that a missing limit shows as a
        // final read of 0 instead of a hang.
        while (sent <= kMaxBodyBytes + kHeaderAllowance + 2 * chunk.size()) {
            ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
    });
    conn.start_request();
    std::string buffer(1 << 16, '\0');
    std::size_t total = 0;
    ssize_t n;
    while ((n = conn.read(buffer.data(), buffer.size())) > 0) total += static_cast<std::size_t>(n);
    ::shutdown(fds[0], SHUT_RDWR);
    // The shutdown before this makes a client blocked in send fail and return; without it the join
    // could wait for ever.
    client.join();
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(conn.too_large());
    EXPECT_GT(total, kMaxBodyBytes + kHeaderAllowance);
    // The read that crosses the limit still delivers its bytes, so the total may pass 65 MiB by at
    // most one 64 KiB buffer.
    EXPECT_LE(total, kMaxBodyBytes + kHeaderAllowance + buffer.size());
    conn.start_request();
    EXPECT_FALSE(conn.too_large());
}

}  // namespace
}  // namespace br::preview
