/*
 * Drives the engine framing code through real pipes and in-memory JSON: frames are read, written
 * and encoded, requests are built, and parsed messages are sorted into responses and
 * notifications. Most checks are tables whose rows become separate tests, with outcomes flattened
 * into short strings so that one comparison covers a whole stream. Where input may exceed a pipe's
 * capacity, one side runs on its own thread, and the order of close and join decides whether the
 * other side sees the end of the stream. The expected texts fix exact bytes and error wording, so
 * rewording an error in the framing code breaks these tests.
 */
#include "framing.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace br::engine {
namespace {

// Feeds `bytes` through a pipe one byte per write, so the reader meets
// every split a real pipe can produce, and collects what it reads.
std::vector<FrameOutcome> read_all(const std::string& bytes, bool bytewise = true) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The writer has its own thread because a pipe holds a limited amount: input longer than that
    // would block a single thread in write before the first read.
    std::thread writer([&] {
        if (bytewise) {
            for (char c : bytes) EXPECT_EQ(::write(fds[1], &c, 1), 1);
        } else {
            // A write may take fewer bytes than offered, so the loop resumes at the first byte not
            // yet taken.
            for (std::size_t done = 0; done < bytes.size();) {
                ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
                ASSERT_GT(n, 0);
                done += static_cast<std::size_t>(n);
            }
        }
        ::close(fds[1]);
    });
    FrameReader reader(fds[0]);
    std::vector<FrameOutcome> out;
    // Reading stops at the first outcome that is not a body, after storing it. The list is
    // therefore never empty, and its last element is the one end or error.
    while (true) {
        out.push_back(reader.read());
        if (!std::holds_alternative<FrameBody>(out.back())) break;
    }
    // An error can stop the reader with bytes still to come. Joining while the read end is open
    // lets the writer put them in the pipe; with that end closed first, its writes would raise
    // SIGPIPE.
    writer.join();
    ::close(fds[0]);
    return out;
}

// Shows an outcome list as "body:<bytes>|end" or "error:<text>".
std::string show(const std::vector<FrameOutcome>& outcomes) {
    // An empty body still shows as "body:", so a frame of length 0 followed by the end gives
    // "body:|end", distinct from the plain "end" of an empty stream.
    std::string s;
    for (const auto& o : outcomes) {
        if (!s.empty()) s += "|";
        if (auto* b = std::get_if<FrameBody>(&o))
            s += "body:" + b->bytes;
        else if (std::holds_alternative<FrameEnd>(o))
            s += "end";
        else
            s += "error:" + std::get<FrameError>(o).text;
    }
    return s;
}

struct ReadCase {
    // Becomes the last part of the test's name, so it must be unique in its table and use only
    // letters, digits and underscores.
    const char* name;
    std::string input;
    std::string expected;
};

class ReadFrames : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFrames, ReadsAsTheHostMust) { EXPECT_EQ(show(read_all(GetParam().input)), GetParam().expected); }

// What separates a clean end from an error is whether a length was already seen: "X-A: 1" and then
// the end gives "end", while "Content-Length: 2" and then the end is an error. Of two lengths the
// later counts, so 9 then 2 reads two bytes. 18446744073709551616 is 2^64 and fails as a number;
// one less parses but exceeds the frame limit. The literal in unicode_white_space is split after
// \xA0 because the "C" that follows is a hex digit and would be drawn into the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadFrames,
    ::testing::Values(
        ReadCase{"plain", "Content-Length: 2\r\n\r\n{}", "body:{}|end"},
        ReadCase{"lower_case_name", "content-length: 2\r\n\r\n{}", "body:{}|end"},
        ReadCase{"upper_case_no_blank", "CONTENT-LENGTH:2\r\n\r\n{}", "body:{}|end"},
        ReadCase{"blanks_and_plus", "Content-Length:   +2  \r\n\r\n{}", "body:{}|end"},
        ReadCase{"unicode_white_space",
                 "\xC2\xA0"
                 "Content-Length\t:\v2\f\xE3\x80\x80\r\n\r\n{}",
                 "body:{}|end"},
        ReadCase{"cr_inside_is_white_space", "Content-Length:\r2\r\n\r\n{}", "body:{}|end"},
        ReadCase{"zero_width_space_is_not", "Content-Length: 2\xE2\x80\x8B\r\n\r\n{}", "error:bad Content-Length"},
        ReadCase{"lf_only", "Content-Length: 2\n\n{}", "body:{}|end"},
        ReadCase{"cr_cr_lf", "Content-Length: 2\r\r\n\r\r\n{}", "body:{}|end"},
        ReadCase{"other_header_before", "Content-Type: x\r\nContent-Length: 2\r\n\r\n{}", "body:{}|end"},
        ReadCase{"other_header_after", "Content-Length: 2\r\nX-Whatever: 1\r\n\r\n{}", "body:{}|end"},
        ReadCase{"second_length_wins", "Content-Length: 9\r\nContent-Length: 2\r\n\r\n{}", "body:{}|end"},
        ReadCase{"blank_lines_before", "\r\n\r\nContent-Length: 2\r\n\r\n{}", "body:{}|end"},
        ReadCase{"block_without_length_skipped", "X-A: 1\r\n\r\nContent-Length: 2\r\n\r\n{}", "body:{}|end"},
        ReadCase{"crlf_after_each_body", "Content-Length: 1\r\n\r\n1\r\nContent-Length: 1\r\n\r\n2\r\n",
                 "body:1|body:2|end"},
        ReadCase{"zero_length", "Content-Length: 0\r\n\r\n", "body:|end"}, ReadCase{"empty_stream", "", "end"},
        ReadCase{"ends_before_next_length", "Content-Length: 1\r\n\r\n1X-A: 1\r\n", "body:1|end"},
        ReadCase{"no_colon", "garbage\r\n\r\n", "error:malformed frame header"},
        ReadCase{"only_blanks", "   \r\n", "error:malformed frame header"},
        ReadCase{"minus", "Content-Length: -2\r\n\r\n{}", "error:bad Content-Length"},
        ReadCase{"letter_after_digits", "Content-Length: 2x\r\n\r\n{}", "error:bad Content-Length"},
        ReadCase{"empty_value", "Content-Length:\r\n\r\n", "error:bad Content-Length"},
        ReadCase{"lone_plus", "Content-Length: +\r\n\r\n", "error:bad Content-Length"},
        ReadCase{"above_u64", "Content-Length: 18446744073709551616\r\n\r\n", "error:bad Content-Length"},
        ReadCase{"u64_max_too_large", "Content-Length: 18446744073709551615\r\n\r\n", "error:frame too large"},
        ReadCase{"just_above_limit", "Content-Length: 67108865\r\n\r\n", "error:frame too large"},
        ReadCase{"eof_in_header", "Content-Length: 2\r\n", "error:EOF inside frame header"},
        ReadCase{"eof_in_body", "Content-Length: 5\r\n\r\n{}", "error:failed to fill whole buffer"},
        ReadCase{"header_not_utf8", "Content-Length: 2\xff\r\n\r\n{}", "error:stream did not contain valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table's rows run under the suite name Table/ReadFrames, which is why a plain TEST can use
// ReadFrames beside the fixture class.
TEST(ReadFrames, AcceptsALengthOfExactlyTheLimit) {
    // The announced body is cut short, so the read fails on the body, not
    // on the header: the limit itself is allowed.
    auto out = read_all("Content-Length: 67108864\r\n\r\nabc", false);
    // 67108864 is 64 * 1024 * 1024. One byte more is the just_above_limit row, which fails with
    // "frame too large" before any body is read.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<FrameError>(out[0]).kind, FrameErrorKind::UnexpectedEof);
}

TEST(ReadFrames, RefusesAnEndlessHeaderLine) {
    // Blanks after the digits are accepted in a shorter line, as the blanks_and_plus row shows.
    // Here they run past MAX_HEADER_LINE with no line break. The bytes go in large writes, since
    // splitting is not the point.
    auto out = read_all("Content-Length: 2" + std::string(MAX_HEADER_LINE + 10, ' '), false);
    EXPECT_EQ(show(out), "error:malformed frame header");
}

TEST(WriteFrame, WritesTheDescribeRequestByteForByte) {
    // A null params pointer leaves the "params" key out altogether.
    std::string body = build_request(1, "describe", nullptr);
    EXPECT_EQ(body, R"({"id":1,"jsonrpc":"2.0","method":"describe"})");
    EXPECT_EQ(body.size(), 44u);
    EXPECT_EQ(encode_frame(body), "Content-Length: 44\r\n\r\n" + body);
    // "Content-Length: 44" is 18 bytes and the two CRLF pairs add 4, which makes 22. The length
    // counts the body alone.
    EXPECT_EQ(encode_frame(body).size() - body.size(), 22u);

    // No reader thread is needed here: the frame is 44 + 22 = 66 bytes, which fits in an empty
    // pipe and in the 128-byte buffer.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_TRUE(write_frame(fds[1], body).ok());
    ::close(fds[1]);
    char buf[128];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), encode_frame(body));
}

// A frame many times the pipe's size goes out in pieces, each write taking
// what the reader has made room for; what arrives is the frame, whole.
TEST(WriteFrame, AFrameLargerThanThePipeArrivesWhole) {
    std::string body = "\"";
    // Running numbers make the body differ along its length, so a piece lost, doubled or out of
    // place changes the text. It grows to at least 1 MiB; a Linux pipe holds 64 KiB by default.
    for (int i = 0; body.size() < (1u << 20); ++i) body += std::to_string(i) + ",";
    body += "\"";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);  // as the host writes to an engine
    std::string received;
    // The reader must be running before write_frame starts, because nothing else empties the pipe
    // once it is full.
    std::thread reader([&] {
        char buf[1000];  // small reads: the writer meets a full pipe again and again
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
    });
    // The write end is closed before the join: the reader's loop ends when read returns 0, which
    // happens only after that end is closed.
    auto written = write_frame(fds[1], body);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(written.ok());
    // Comparing inside EXPECT_TRUE keeps a failure to two sizes, where EXPECT_EQ would print both
    // megabyte strings.
    EXPECT_TRUE(received == encode_frame(body)) << received.size() << " bytes of " << encode_frame(body).size();
}

TEST(WriteFrame, ReportsAClosedPipe) {
    // By default SIGPIPE ends the process at the first write to a pipe without a reader. Ignored,
    // the same write fails with EPIPE, whose text is "Broken pipe". The setting stays in force for
    // tests run later in this process.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    auto written = write_frame(fds[1], "{}");
    ::close(fds[1]);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, "Broken pipe");
}

struct RequestCase {
    const char* name;
    // No value and the text "null" are separate cases: the first passes no pointer, the second a
    // pointer to a JSON null. Both must leave "params" out, whereas "{}" must keep it.
    std::optional<std::string> params;  // JSON text, or none
    std::string expected;
};

class BuildRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(BuildRequest, WritesCompactSortedJson) {
    SortedJson params;
    if (GetParam().params) params = SortedJson::parse(*GetParam().params);
    EXPECT_EQ(build_request(7, "m", GetParam().params ? &params : nullptr), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BuildRequest,
    ::testing::Values(
        RequestCase{"absent", std::nullopt, R"({"id":7,"jsonrpc":"2.0","method":"m"})"},
        RequestCase{"null", "null", R"({"id":7,"jsonrpc":"2.0","method":"m"})"},
        RequestCase{"empty_object", "{}", R"({"id":7,"jsonrpc":"2.0","method":"m","params":{}})"},
        RequestCase{
            "sorted", R"({"positionId":"p","matchId":"m","level":"2ply"})",
            R"({"id":7,"jsonrpc":"2.0","method":"m","params":{"level":"2ply","matchId":"m","positionId":"p"}})"},
        RequestCase{"nested_sorted", R"({"b":[{"z":1,"a":2}],"a":{"y":1,"x":2}})",
                    R"({"id":7,"jsonrpc":"2.0","method":"m","params":{"a":{"x":2,"y":1},"b":[{"a":2,"z":1}]}})"},
        RequestCase{
            "non_ascii_raw", R"({"n":"Zürich \u2212 \"q\"\n"})",
            "{\"id\":7,\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"n\":\"Zürich \xe2\x88\x92 \\\"q\\\"\\n\"}}"},
        RequestCase{
            "numbers", R"({"d":0.1,"e":1e300,"i":-3,"u":18446744073709551615})",
            R"({"id":7,"jsonrpc":"2.0","method":"m","params":{"d":0.1,"e":1e+300,"i":-3,"u":18446744073709551615}})"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClassifyCase {
    const char* name;
    std::string message;
    std::string expected;  // "response <id>", "progress <params>", "other"
};

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

// The variant is flattened to one string holding the id or the params, so a row checks both the
// kind and what it carries.
TEST_P(Classify, TellsResponsesFromNotifications) {
    Message m = classify(SortedJson::parse(GetParam().message));
    std::string got;
    if (auto* r = std::get_if<Response>(&m))
        got = "response " + std::to_string(r->id);
    else if (auto* p = std::get_if<Progress>(&m))
        got = "progress " + p->params.dump();
    else
        got = "other";
    EXPECT_EQ(got, GetParam().expected);
}

// An unsigned 64-bit id with "result" or "error" makes a response, even when the method is
// "progress". Without either key the method decides, so {"id":3,"method":"progress"} is progress
// with null params. 3.0, -1, "3" and 2^64 do not count as ids.
INSTANTIATE_TEST_SUITE_P(
    Table, Classify,
    ::testing::Values(
        ClassifyCase{"result", R"({"id":3,"result":1})", "response 3"},
        ClassifyCase{"null_result", R"({"id":0,"result":null})", "response 0"},
        ClassifyCase{"error_without_jsonrpc", R"({"id":4,"error":{}})", "response 4"},
        ClassifyCase{"u64_max", R"({"id":18446744073709551615,"result":1})", "response 18446744073709551615"},
        ClassifyCase{"with_method", R"({"id":5,"method":"progress","result":1})", "response 5"},
        ClassifyCase{"float_id", R"({"id":3.0,"result":1})", "other"},
        ClassifyCase{"negative_id", R"({"id":-1,"result":1})", "other"},
        ClassifyCase{"string_id", R"({"id":"3","result":1})", "other"},
        ClassifyCase{"too_large_id", R"({"id":18446744073709551616,"result":1})", "other"},
        ClassifyCase{"id_neither", R"({"id":3})", "other"},
        ClassifyCase{"progress_with_id", R"({"id":3,"method":"progress"})", "progress null"},
        ClassifyCase{"progress_params", R"({"method":"progress","params":{"done":1}})", R"(progress {"done":1})"},
        ClassifyCase{"other_method", R"({"method":"other"})", "other"},
        ClassifyCase{"not_object", R"([1,2])", "other"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadResponse, TurnsAResponseIntoAResultOrAnErrorText) {
    struct Row {
        std::string message;
        bool ok;
        std::string expected;  // result as JSON, or the error text
    };
    // The presence of a key decides, not its value: "result":null succeeds with null, and
    // "error":null fails even beside a result of 5. Errors are quoted as sorted JSON, so "code"
    // comes before "message".
    for (const Row& row : std::vector<Row>{
             {R"({"id":3,"result":null})", true, "null"},
             {R"({"id":3,"result":{"b":1,"a":2}})", true, R"({"a":2,"b":1})"},
             {R"({"id":3,"result":5,"error":null})", false, "engine error: null"},
             {R"({"id":3,"error":{"message":"x","code":-1}})", false, R"(engine error: {"code":-1,"message":"x"})"},
             {R"({"id":3})", false, "response carried neither result nor error"},
         }) {
        auto out = read_response(SortedJson::parse(row.message));
        EXPECT_EQ(out.ok, row.ok) << row.message;
        // Only the field that matches ok is compared; the other is not looked at.
        EXPECT_EQ(out.ok ? out.result.dump() : out.error, row.expected) << row.message;
    }
}

TEST(FailureResponse, NamesTheEngineAndTheReason) {
    // The engine's name and the reason are joined by ": ", and the id is carried over as a number,
    // in the same shape as an engine's own error response.
    EXPECT_EQ(failure_response("t", 2, "the engine stopped without answering").dump(),
              R"({"error":{"message":"t: the engine stopped without answering"},"id":2,"jsonrpc":"2.0"})");
}

}  // namespace
}  // namespace br::engine
