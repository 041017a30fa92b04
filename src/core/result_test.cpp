#include "command.hpp"
#include "result.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace br {
namespace {

// An error text handed back where an `Error` was meant must not compile into
// a successful value: a `Json` or a path is made from a string as readily as
// a string is.
template <typename T, typename U>
constexpr bool takes = std::is_convertible_v<U, Result<T>> || std::is_constructible_v<Result<T>, U>;

static_assert(!takes<Json, std::string>);
static_assert(!takes<Json, const std::string&>);
static_assert(!takes<Json, std::string_view>);
static_assert(!takes<Json, const char*>);
static_assert(!takes<Json, const char (&)[5]>);
static_assert(!takes<std::filesystem::path, std::string>);
static_assert(!takes<std::optional<std::string>, std::string>);

// What a result is still made from: its own kind of value, a text for a text
// result, an explicit JSON string, and an `Error` for every kind.
static_assert(takes<Json, Json>);
static_assert(takes<Json, long>);
static_assert(takes<Json, std::nullptr_t>);
static_assert(takes<std::string, std::string>);
static_assert(takes<std::string, const char*>);
static_assert(takes<std::string_view, const char*>);
static_assert(takes<std::filesystem::path, std::filesystem::path>);
static_assert(takes<Json, Error>);
static_assert(takes<std::string, Error>);
static_assert(std::is_convertible_v<Error, Result<void>>);

TEST(Result, HoldsTheValueOrTheError) {
    Result<Json> value = Json("a JSON string, said so");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(Json("a JSON string, said so"), value.value());

    Result<Json> refused = failed("no file was chosen");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(ErrorCode::Failed, refused.error().code);
    EXPECT_EQ("no file was chosen", refused.error().message);

    Result<std::string> text = "a text result takes a text";
    ASSERT_TRUE(text);
    EXPECT_EQ("a text result takes a text", text.value());

    Result<void> done;
    EXPECT_TRUE(done.ok());
    Result<void> not_done = Error{ErrorCode::InvalidArgs, "why"};
    ASSERT_FALSE(not_done.ok());
    EXPECT_EQ(ErrorCode::InvalidArgs, not_done.error().code);
    EXPECT_EQ("why", not_done.error().message);
}

// The value form of the arguments answers with the same code and texts the
// thrown form carries.
TEST(ArgsValues, RefuseWithTheInvalidArgsError) {
    const Json object{{"url", "http://127.0.0.1/"}, {"on", 1}, {"port", 70000}, {"none", nullptr}};
    const Args a(object, "probe");

    auto url = a.arg<std::string>("url");
    ASSERT_TRUE(url);
    EXPECT_EQ("http://127.0.0.1/", url.value());

    struct Refusal {
        const char* name;
        Error error;
        std::string text;
    };
    const Refusal refusals[] = {
        {"missing", a.arg<std::string>("address").error(),
         "invalid args `address` for command `probe`: command probe missing required key address"},
        {"wrong type", a.arg<bool>("on").error(),
         "invalid args `on` for command `probe`: invalid type: integer `1`, expected a boolean"},
        {"out of range", a.optional_arg<std::uint16_t>("port").error(),
         "invalid args `port` for command `probe`: invalid value: integer `70000`, expected u16"},
        {"any missing", a.any_arg("params").error(),
         "invalid args `params` for command `probe`: command probe missing required key params"},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(ErrorCode::InvalidArgs, r.error.code) << r.name;
        EXPECT_EQ(r.text, r.error.message) << r.name;
    }

    auto none = a.optional_arg<std::string>("none");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none.value().has_value());
    auto null = a.any_arg("none");
    ASSERT_TRUE(null);
    EXPECT_TRUE(null.value()->is_null());
}

}  // namespace
}  // namespace br
