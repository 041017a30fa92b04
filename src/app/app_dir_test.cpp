/*
 * Checks folder resolution, the migration of older data and the text helpers against a real file
 * system. The fixtures supply a temporary root and the app path, with the data and configuration
 * folders beneath that root, and the tests steer the code through environment variables. Expected
 * messages are compared in full, errno text included, so a change of wording in the code under
 * test shows up here.
 */
#include "app_dir.hpp"
#include "app_test_support.hpp"

#include <unistd.h>

namespace br {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class AppDirTest : public test::TempHome {};

struct DirCase {
    const char* name;
    const char* value;  // BR_APP_DIR; "$" stands for the temporary root
    const char* expected;
    // Lets a failing case print its name instead of the raw bytes of the struct.
    friend void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }
};

class AppDirOverride : public test::TempHome, public ::testing::WithParamInterface<DirCase> {};

TEST_P(AppDirOverride, ResolvesAndCreates) {
    auto subst = [&](std::string s) {
        // Replaces the first "$" only, which is enough since no case has more than one.
        if (auto at = s.find('$'); at != std::string::npos) s.replace(at, 1, root.string());
        return s;
    };
    setenv("BR_APP_DIR", subst(GetParam().value).c_str(), 1);
    // The relative case resolves against the working directory, so this makes "rel" appear under
    // the temporary root.
    ASSERT_EQ(0, chdir(root.c_str()));
    App a;
    auto got = app_dir(a);
    ASSERT_TRUE(got) << got.error().message;
    const fs::path& dir = got.value();
    EXPECT_EQ(subst(GetParam().expected), dir.string());
    // Joining with an absolute path yields that path alone, so one check serves both absolute and
    // relative results.
    EXPECT_TRUE(fs::is_directory(root / dir));
}

// The first case shows that the override is trimmed. The empty one and the blank one, which
// includes the ideographic space U+3000, fall back to the default folder.
INSTANTIATE_TEST_SUITE_P(, AppDirOverride,
                         ::testing::Values(DirCase{"blanks_around", "  $/a/b \t", "$/a/b"},
                                           DirCase{"empty", "", "$/data/Brindlemar/Desktop"},
                                           DirCase{"blank", " \u3000 ", "$/data/Brindlemar/Desktop"},
                                           DirCase{"relative", "rel", "rel"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppDirTest, UnusableOverrideNamesThePathAndTheCause) {
    // A regular file in the place of a parent folder makes the creation fail with ENOTDIR, which
    // is 20 on Linux.
    write_file(root / "file", "x");
    setenv("BR_APP_DIR", (root / "file/x").c_str(), 1);
    App a;
    auto got = app_dir(a);
    ASSERT_FALSE(got) << "no failure";
    EXPECT_EQ("cannot create " + (root / "file/x").string() + ": Not a directory (os error 20)", got.error().message);
}

TEST_F(AppDirTest, NoHomeAndNoXdgHasNoLocalDataDir) {
    unsetenv("BR_APP_DIR");
    setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
    // The environment belongs to the whole process, so HOME is kept and put back at the end. The
    // checks in between use EXPECT, which does not leave the test early and skip that.
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    unsetenv("HOME");
    App a;
    auto got = app_dir(a);
    EXPECT_FALSE(got);
    if (!got) {
        EXPECT_TRUE(got.error().message.starts_with("no local data dir: ")) << got.error().message;
    }
    setenv("HOME", home.c_str(), 1);
}

TEST_F(AppDirTest, MovesLegacyEntriesWhoseTargetsAreAbsent) {
    fs::path legacy = root / "config/com.brindlemar.desktop";
    write_file(legacy / "store/PG_VERSION", "17");
    write_file(legacy / "settings.json", "{}");
    write_file(legacy / "engines/installed.json", "[]");
    write_file(legacy / "other.txt", "stays");
    fs::create_directories(root / "data/Brindlemar");  // the product folder is never created by the move
    App a;
    auto notes = migrate_legacy_data(a);
    // One note per moved entry, in the order the code handles them: store, settings.json, then
    // engines. The unlisted other.txt earns none.
    ASSERT_EQ(3u, notes.size());
    EXPECT_EQ("moved store into " + app.string(), notes[0].text);
    EXPECT_EQ("moved settings.json into " + app.string(), notes[1].text);
    EXPECT_EQ("moved the installed engines into " + (root / "data/Brindlemar/engines").string(), notes[2].text);
    for (const auto& n : notes) EXPECT_EQ(MigrationNote::Level::Info, n.level);
    EXPECT_EQ("17", read_file(app / "store/PG_VERSION"));
    EXPECT_EQ("{}", read_file(app / "settings.json"));
    EXPECT_EQ("[]", read_file(root / "data/Brindlemar/engines/installed.json"));
    EXPECT_EQ("stays", read_file(legacy / "other.txt"));
    EXPECT_TRUE(migrate_legacy_data(a).empty()) << "a second start finds nothing to do";
}

// Three entries are held back for different reasons. The settings have a target already and the
// engines entry is no folder, so both are skipped without a note. The store passes the presence
// check because of the dangling link and is stopped by the rename itself, which gives the single
// error note.
TEST_F(AppDirTest, NeverReplacesAnExistingTarget) {
    fs::path legacy = root / "config/com.brindlemar.desktop";
    write_file(legacy / "settings.json", "old");
    write_file(app / "settings.json", "new");
    write_file(legacy / "engines", "a file, not a folder");
    fs::create_directories(app);
    fs::create_symlink(root / "nowhere", app / "store");  // dangling: absent to stat, but rename must not replace it
    write_file(legacy / "store/x", "1");
    App a;
    auto notes = migrate_legacy_data(a);
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(MigrationNote::Level::Error, notes[0].level);
    EXPECT_EQ("could not move store out of " + legacy.string() + ": File exists (os error 17)", notes[0].text);
    EXPECT_EQ("old", read_file(legacy / "settings.json"));
    EXPECT_EQ("new", read_file(app / "settings.json"));
    EXPECT_EQ("1", read_file(legacy / "store/x"));
    EXPECT_TRUE(fs::is_regular_file(legacy / "engines"));
}

TEST_F(AppDirTest, LegacyFolderThatIsTheAppDirectoryMovesNothing) {
    fs::path legacy = root / "config/com.brindlemar.desktop";
    write_file(legacy / "settings.json", "{}");
    // The trailing slashes make the two spellings differ as text, so this passes only if the paths
    // are compared by component.
    setenv("BR_APP_DIR", (legacy.string() + "//").c_str(), 1);
    App a;
    EXPECT_TRUE(migrate_legacy_data(a).empty());
    EXPECT_EQ("{}", read_file(legacy / "settings.json"));
}

TEST(TextHelpers, EnvironmentTextRules) {
    setenv("BR_TEST_VALUE", "  x y \n", 1);
    EXPECT_EQ("x y", env_text("BR_TEST_VALUE", true));
    EXPECT_EQ("  x y \n", env_text("BR_TEST_VALUE", false));
    // White space alone counts as unset even with trimming off, unlike the padded value above,
    // which came back whole.
    setenv("BR_TEST_VALUE", " \t", 1);
    EXPECT_FALSE(env_text("BR_TEST_VALUE", false));
    // The byte 0xFF cannot occur in valid UTF-8.
    setenv("BR_TEST_VALUE", "\xff", 1);
    EXPECT_FALSE(env_text("BR_TEST_VALUE", false)) << "not Unicode text counts as unset";
    unsetenv("BR_TEST_VALUE");
    EXPECT_FALSE(env_text("BR_TEST_VALUE", false));
    // The bytes EF BF BD are U+FFFD. The literals are split because "b" is a hexadecimal digit and
    // would otherwise be read as part of the escape before it.
    EXPECT_EQ(
        "a\xEF\xBF\xBD"
        "b",
        display_path(fs::path("a\xff"
                              "b")));
}

}  // namespace
}  // namespace br
