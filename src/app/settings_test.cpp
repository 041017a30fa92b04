/*
 * Pins down the exact text the settings are written as, and what loading makes of good, damaged
 * and missing settings files. Each fixture test runs in its own temporary home, so it starts with
 * no settings file. Tests that look at log records empty the log first, act, then take it again,
 * so that only the records of that step are compared. A load that cannot use its file still
 * answers with complete defaults, while a failed save hands its error back to the caller.
 */
#include "settings.hpp"
#include "app_test_support.hpp"

#include <cmath>
#include <limits>

namespace br {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The text ends at the closing brace with no line break. The comparison is byte for byte, so key
// order, the two-space indent and the fraction in 1.0 all count.
const char* const kDefaultFile =
    "{\n"
    "  \"use_dev_engine_file\": true,\n"
    "  \"engines_dir\": null,\n"
    "  \"sound_enabled\": true,\n"
    "  \"muted_sounds\": [],\n"
    "  \"ui_scale\": 1.0,\n"
    "  \"dice_style\": \"Numbers\",\n"
    "  \"show_move_arrows\": true,\n"
    "  \"home_direction\": \"right\",\n"
    "  \"bindings\": null\n"
    "}";

class SettingsTest : public test::TempHome {
protected:
    // Worked out on each call, because `app` is only set in SetUp, after the fixture's members are
    // constructed. The folder itself does not exist until a test makes it.
    fs::path file() const { return app / "settings.json"; }
    App a;
};

TEST_F(SettingsTest, DefaultsAreWrittenByteForByte) {
    EXPECT_EQ(kDefaultFile, render_settings(AppSettings{}));
    // The compact form must list its members in the same order as the indented one.
    EXPECT_EQ(R"({"use_dev_engine_file":true,"engines_dir":null,"sound_enabled":true,"muted_sounds":[],"ui_scale":1.0,)"
              R"("dice_style":"Numbers","show_move_arrows":true,"home_direction":"right","bindings":null})",
              AppSettings{}.to_json().dump());
}

TEST_F(SettingsTest, WriterLayout) {
    AppSettings s;
    s.engines_dir = "/opt/é \"x\"\x01";
    s.muted_sounds = {"roll", "cube"};
    s.ui_scale = 1.1f;
    // The keys arrive as custom before activeId and z before a, and are written sorted at both
    // depths. The empty array and object stay on one line, unlike filled ones.
    s.bindings = Json::parse(R"({"custom":[{"keys":{"z":1,"a":[]}}],"activeId":"classic","empty":{}})");
    EXPECT_EQ(
        "{\n"
        "  \"use_dev_engine_file\": true,\n"
        "  \"engines_dir\": \"/opt/é \\\"x\\\"\\u0001\",\n"
        "  \"sound_enabled\": true,\n"
        "  \"muted_sounds\": [\n"
        "    \"roll\",\n"
        "    \"cube\"\n"
        "  ],\n"
        "  \"ui_scale\": 1.1,\n"
        "  \"dice_style\": \"Numbers\",\n"
        "  \"show_move_arrows\": true,\n"
        "  \"home_direction\": \"right\",\n"
        "  \"bindings\": {\n"
        "    \"activeId\": \"classic\",\n"
        "    \"custom\": [\n"
        "      {\n"
        "        \"keys\": {\n"
        "          \"a\": [],\n"
        "          \"z\": 1\n"
        "        }\n"
        "      }\n"
        "    ],\n"
        "    \"empty\": {}\n"
        "  }\n"
        "}",
        render_settings(s));
    EXPECT_EQ(render_settings(s), render_settings(parse_settings(render_settings(s)).value()))
        << "what is written reads back the same";
}

TEST(ScaleText, ShortestFloatWithAFraction) {
    // Widened to a double, 1.1f is about 1.10000002, so the text must be the shortest one that
    // reads back as the same float.
    EXPECT_EQ("1.1", scale_text(1.1f));
    EXPECT_EQ("0.8", scale_text(0.8f));
    // A whole number keeps one fraction digit, so 2 is written as 2.0.
    EXPECT_EQ("2.0", scale_text(2.0f));
    EXPECT_EQ("3.0", scale_text(3.0f));
    EXPECT_EQ("1.25", scale_text(1.25f));
    // A hand-edited huge scale loads as infinity; writing it as null would
    // make the next load reject the whole file, so it is written as 1.0.
    EXPECT_EQ("1.0", scale_text(std::numeric_limits<float>::infinity()));
    EXPECT_EQ("1.0", scale_text(-std::numeric_limits<float>::infinity()));
}

// One load of one file. An empty `reply_changes` means the reply equals the defaults, which is
// also what a rejected file gives.
struct LoadCase {
    const char* name;
    std::string bytes;
    std::string reply_changes;  // members of the reply that differ from the defaults
    std::string error;          // the start of the error record after the path, or "" for none
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
    // instead of its raw members.
    friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
};

class LoadTable : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTable, RepliesAndRecords) {
    const auto& c = GetParam();
    test::LogWatch log;
    write_file(file(), c.bytes);
    // Drops whatever was logged up to here, so that `records` below holds only what the load
    // wrote.
    log.take();
    Json expected = AppSettings{}.to_json();
    // Overwrites by key and keeps the rest: {"ui_scale":1.25} changes the scale and leaves the
    // other eight members at their defaults.
    if (!c.reply_changes.empty()) expected.update(Json::parse(c.reply_changes));
    EXPECT_EQ(expected.dump(), load_settings(a).to_json().dump());
    std::string records = log.take();
    if (c.error.empty()) {
        EXPECT_EQ("", records);
    } else {
        // The table names the file's path "$".
        std::string error = c.error;
        // Only the first $ is replaced, so each error text in the table needs exactly one,
        // standing for the path.
        error.replace(error.find('$'), 1, file().string());
        std::string prefix = "[brindlemar_desktop_lib][ERROR] settings: ";
        auto at = records.find(prefix);
        ASSERT_NE(std::string::npos, at) << records;
        // Compares only as many characters as the table gives, so a case may leave off the end of
        // the message, such as the position.
        EXPECT_EQ(error, records.substr(at + prefix.size(), error.size()));
        // One line break means the load wrote a single record.
        EXPECT_EQ(1, std::count(records.begin(), records.end(), '\n'));
    }
}

// The UTF-8 encoding of U+FEFF, the byte order mark.
const std::string kBom = "\xEF\xBB\xBF";

// Each case's name becomes part of its test's name, so names must be unique and hold only letters,
// digits and underscores. Lines and columns count from 1, and column 0 means nothing was read on
// that line: two byte order marks alone report column 0, so the marks are not counted. In "{} x"
// the x is character 4, hence column 4. One bad member rejects the whole file, so a valid
// dice_style beside a null sound_enabled is lost too. The deep value opens 1 object and 200
// arrays, 201 levels against a limit of 128.
INSTANTIATE_TEST_SUITE_P(
    , LoadTable,
    ::testing::Values(
        LoadCase{"two_byte_order_marks_then_an_object", kBom + kBom + R"({"ui_scale":1.25})", R"({"ui_scale":1.25})",
                 ""},
        LoadCase{"byte_order_marks_only", kBom + kBom, "",
                 "$ is invalid: EOF while parsing a value at line 1 column 0"},
        LoadCase{"empty", "", "", "$ is invalid: EOF while parsing a value at line 1 column 0"},
        LoadCase{"blanks_only", " \n\t ", "", "$ is invalid: EOF while parsing a value at line 2 column 2"},
        LoadCase{"null_where_a_boolean_belongs", "{\n  \"dice_style\": \"Pips\",\n  \"sound_enabled\": null\n}", "",
                 "$ is invalid: invalid type: null, expected a boolean at line 3 column 23"},
        LoadCase{"a_field_given_twice", R"({"dice_style":"Pips","dice_style":"Pips"})", "",
                 "$ is invalid: duplicate field `dice_style` at line 1 column 34"},
        LoadCase{"unknown_and_capitalised_keys_are_skipped", R"({"Foo":1,"Foo":[2,{"x":null}],"DICE_STYLE":"x"})", "",
                 ""},
        LoadCase{"a_whole_number_scale_is_not_clamped", R"({"ui_scale":3})", R"({"ui_scale":3.0})", ""},
        LoadCase{"nullable_keys_given_null", R"({"engines_dir":null,"bindings":null})", "", ""},
        LoadCase{"trailing_text", "{} x", "", "$ is invalid: trailing characters at line 1 column 4"},
        LoadCase{"trailing_line_breaks_are_fine", "{}\r\n\n", "", ""},
        LoadCase{"a_top_level_number", "5", "", "$ is invalid: invalid type: integer `5`, expected struct AppSettings"},
        LoadCase{"a_top_level_string", "\"x\"", "",
                 "$ is invalid: invalid type: string \"x\", expected struct AppSettings"},
        LoadCase{"a_sound_name_that_is_no_string", R"({"muted_sounds":["roll",1]})", "",
                 "$ is invalid: invalid type: integer `1`, expected a string"},
        LoadCase{"a_scale_given_as_text", R"({"ui_scale":"1.5"})", "",
                 "$ is invalid: invalid type: string \"1.5\", expected f32"},
        LoadCase{"a_broken_unknown_member", R"({"x":[1,}})", "", "$ is invalid: expected value at line 1 column 9"},
        LoadCase{"invalid_utf8", "{\"dice_style\":\"\xff\"}", "", "cannot read $: stream did not contain valid UTF-8"},
        LoadCase{
            "values_are_kept_unchecked",
            R"({"dice_style":"Wood","home_direction":"up","ui_scale":5e0,"muted_sounds":["roll","roll"],"engines_dir":"/e"})",
            R"({"dice_style":"Wood","home_direction":"up","ui_scale":5.0,"muted_sounds":["roll","roll"],"engines_dir":"/e"})",
            ""},
        LoadCase{"bindings_keys_are_ordered", R"({"bindings":{"custom":[1],"activeId":"a"}})",
                 R"({"bindings":{"activeId":"a","custom":[1]}})", ""},
        LoadCase{"escapes_and_surrogates", R"({"engines_dir":"\u00e9\ud83c\udfb2\/\n"})",
                 "{\"engines_dir\":\"é🎲/\\n\"}", ""},
        LoadCase{"a_lone_surrogate", R"({"engines_dir":"\udfb2"})", "",
                 "$ is invalid: lone leading surrogate in hex escape"},
        LoadCase{"a_deep_value", "{\"bindings\":" + std::string(200, '[') + std::string(200, ']') + "}", "",
                 "$ is invalid: nests deeper than 128 levels"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, AHugeScaleDoesNotResetEverythingOnTheNextLoad) {
    // 1e39 fits a double but exceeds the largest float, about 3.4e38, so the scale loads as
    // infinity.
    write_file(file(), R"({"ui_scale":1e39,"dice_style":"Pips"})");
    AppSettings s = load_settings(a);
    EXPECT_TRUE(std::isinf(s.ui_scale));
    ASSERT_TRUE(save_settings(a, s));
    test::LogWatch log;
    log.take();
    AppSettings again = load_settings(a);
    EXPECT_EQ("", log.take());
    EXPECT_EQ(1.0f, again.ui_scale);
    // Shows that the second load accepted the file: a rejected one would have given the default,
    // Numbers.
    EXPECT_EQ("Pips", again.dice_style);
}

TEST_F(SettingsTest, NoFileGivesTheDefaultsAndCreatesNothing) {
    test::LogWatch log;
    log.take();
    // A missing file is an ordinary state, so it gives defaults without a log record.
    EXPECT_EQ(AppSettings{}, load_settings(a));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ("", log.take());
}

TEST_F(SettingsTest, SaveReplacesTheFileAndLeavesNothingElse) {
    // The old content is not valid JSON, and saving must succeed regardless of it.
    write_file(file(), "old and damaged");
    AppSettings s;
    s.sound_enabled = false;
    ASSERT_TRUE(save_settings(a, s));
    EXPECT_EQ(render_settings(s), read_file(file()));
    std::vector<std::string> names;
    // Lists the whole folder, so a temporary file left behind by the save would show up as a
    // second name.
    for (const auto& e : fs::directory_iterator(app)) names.push_back(e.path().filename());
    EXPECT_EQ(std::vector<std::string>{"settings.json"}, names);
}

TEST_F(SettingsTest, AFolderInPlaceOfTheFile) {
    // Makes a directory that is itself called settings.json. Loading treats it quietly, like a
    // missing file, while saving has to report it.
    fs::create_directories(file());
    test::LogWatch log;
    log.take();
    EXPECT_EQ(AppSettings{}, load_settings(a));
    EXPECT_EQ("", log.take());
    auto saved = save_settings(a, AppSettings{});
    ASSERT_FALSE(saved);
    EXPECT_EQ("cannot write " + file().string() + ": Is a directory (os error 21)", saved.error().message);
    // The only entry left is that directory, so the failed save removed anything it had put beside
    // it.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(app), fs::directory_iterator()));
}

TEST_F(SettingsTest, AnAppDirectoryThatCannotBeMade) {
    // A regular file stands where a parent directory is needed, so creating `app` beneath it fails
    // with ENOTDIR, number 20. The changed variable does not reach later tests of this fixture,
    // because SetUp sets it again.
    write_file(root / "file", "");
    setenv("BR_APP_DIR", (root / "file/app").c_str(), 1);
    const std::string why = "cannot create " + (root / "file/app").string() + ": Not a directory (os error 20)";
    test::LogWatch log;
    log.take();
    // The same cause surfaces in two ways: loading logs it and falls back to defaults, saving
    // returns it.
    EXPECT_EQ(AppSettings{}, load_settings(a));
    EXPECT_NE(std::string::npos, log.take().find("[ERROR] settings: " + why + "\n"));
    auto saved = save_settings(a, AppSettings{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(why, saved.error().message);
}

}  // namespace
}  // namespace br
