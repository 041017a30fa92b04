/*
 * Checks how a handler's ending becomes a Reply, by running a table of small handlers through one
 * test body. The body calls `run_handler` directly, so no command is registered and no worker
 * thread takes part. Each case carries its handler, its arguments and the reply it expects.
 */
#include "dispatcher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace br {
namespace {

// How each way a handler can end reaches the reply: a value, a returned
// `Error`, an argument that does not fit, and a broken
// invariant caught by the outer filter. The texts are the page's own.
struct EndCase {
    // Becomes part of the test's name, so it must be unique and hold just letters, digits and
    // underscores.
    const char* name;
    Handler handler;
    Json args;
    bool ok;
    // Not compared when `ok` is true, and neither is `error`.
    ErrorCode code;
    std::string error;
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class HandlerEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(HandlerEnds, ReachTheReplyWithTheirCodeAndText) {
    const EndCase& c = GetParam();
    App app;
    // The command name "probe" is quoted in the expected argument errors, so the two must change
    // together.
    Reply r = run_handler(c.handler, app, "probe", c.args);
    EXPECT_EQ(c.ok, r.ok);
    if (c.ok) {
        // A case that expects success has to answer 42, as the value is fixed here and not in the
        // table.
        EXPECT_EQ(Json(42), r.value);
        return;
    }
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.error, r.error);
}

INSTANTIATE_TEST_SUITE_P(
    Dispatcher, HandlerEnds,
    ::testing::Values(
        EndCase{"value", [](App&, const Args&) { return Json(42); }, Json::object(), true, ErrorCode::Failed, ""},
        EndCase{"returned_error",
                [](App&, const Args&) -> Result<Json> {
                    return Error{ErrorCode::Failed, "no file was chosen"};
                },
                Json::object(), false, ErrorCode::Failed, "no file was chosen"},
        EndCase{"missing_argument",
                [](App&, const Args& a) -> Result<Json> {
                    auto url = a.arg<std::string>("url");
                    if (!url) return url.error();
                    return Json(url.value());
                },
                Json::object(), false, ErrorCode::InvalidArgs,
                "invalid args `url` for command `probe`: command probe missing required key url"},
        EndCase{"wrong_type",
                [](App&, const Args& a) -> Result<Json> {
                    // No conversion takes place: the number 1 is not taken for true.
                    auto on = a.arg<bool>("on");
                    if (!on) return on.error();
                    return Json(on.value());
                },
                Json{{"on", 1}}, false, ErrorCode::InvalidArgs,
                "invalid args `on` for command `probe`: invalid type: integer `1`, expected a boolean"},
        EndCase{"broken_invariant", [](App&, const Args&) -> Json { throw std::logic_error("no engine pool"); },
                Json::object(), false, ErrorCode::Internal, "no engine pool"},
        EndCase{"error_text_not_utf8",
                [](App&, const Args&) -> Result<Json> {
                    // The byte ff can't occur in UTF-8, so it comes back as U+FFFD, the three
                    // bytes ef bf bd.
                    return Error{ErrorCode::Failed, "cannot open bad\xff"};
                },
                Json::object(), false, ErrorCode::Failed, "cannot open bad\xef\xbf\xbd"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace br
