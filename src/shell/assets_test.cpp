// The asset table holds exactly the frontend build, byte for byte.
#include "assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line endings untouched for the byte comparison. A file that cannot be opened
// reads as an empty string, not as an error.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The walk shows that each built file is in the table with the same bytes; comparing the key lists
// afterwards shows that the table holds nothing more.
TEST(Assets, TableIsExactlyTheFrontendBuild) {
    const fs::path dist = BR_FRONTEND_DIST;
    std::vector<std::string> expected;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        // The generic form uses forward slashes on any platform, as the keys do: assets/x.js below
        // the build folder becomes "/assets/x.js".
        const std::string key = "/" + fs::relative(e.path(), dist).generic_string();
        expected.push_back(key);
        auto bytes = br::assets::get(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, read(e.path())) << key;
    }
    // Directory iteration has no set order. Sorting here also makes the comparison check the
    // table's own order, which the binary search depends on.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(br::assets::keys(), expected);
}

// Every address the page and its scripts ask for, as the table holds them:
// "/assets/…" and "assets/…" (the script names its files from the root), a
// script's "./…" (the scripts it imports, beside it in /assets/) and the
// page's own links. None is missing, so no part of the page fails to load.
std::vector<std::string> referenced(const std::string& text) {
    std::vector<std::string> out;
    // The cast matters because isalnum is undefined for negative values, which bytes of UTF-8 text
    // can be where char is signed.
    auto name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    };
    auto names_after = [&](std::string_view marker, const std::string& folder) {
        for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
            // "/assets/" is found again as "assets/", and "../" as "./".
            if (at > 0 && (text[at - 1] == '/' || text[at - 1] == '.')) continue;
            std::size_t begin = at + marker.size();
            std::size_t end = begin;
            while (end < text.size() && name_char(text[end])) ++end;
            // A name counts only if it has a dot: "assets/cube1-x.wav" gives
            // "/assets/cube1-x.wav", while "./sub/x.js" stops at the slash with "sub" and is
            // dropped.
            if (end > begin && text.find('.', begin) < end) out.push_back(folder + text.substr(begin, end - begin));
        }
    };
    names_after("/assets/", "/assets/");
    names_after("assets/", "/assets/");
    names_after("./", "/assets/");
    for (const char* attribute : {"href=\"/", "src=\"/"})
        for (std::size_t at = text.find(attribute); at != std::string::npos; at = text.find(attribute, at + 1)) {
            // The first quote from `at` is the one that opens the value, so `href="/favicon.svg"`
            // yields "/favicon.svg", leading slash included, which already has the form of a key.
            std::size_t begin = text.find('"', at) + 1;
            out.push_back(text.substr(begin, text.find('"', begin) - begin));
        }
    return out;
}

TEST(Assets, EveryFileThePageAsksForIsInTheTable) {
    auto page = br::assets::get("/index.html");
    ASSERT_TRUE(page);
    std::vector<std::string> wanted = referenced(*page);
    std::size_t scripts = 0;
    // Scripts come from the table's keys, not from following imports, so one that nothing names
    // still has its own references checked.
    for (const auto& key : br::assets::keys()) {
        if (!key.ends_with(".js")) continue;
        ++scripts;
        auto more = referenced(*br::assets::get(key));
        wanted.insert(wanted.end(), more.begin(), more.end());
    }
    EXPECT_GT(scripts, 0u) << "the page has no script";
    // This guards against passing on nothing: if `referenced` stopped recognising names, `wanted`
    // would be empty and the last loop would check no key.
    for (const char* part : {".js", ".css", ".wav", ".svg"})
        EXPECT_TRUE(std::any_of(wanted.begin(), wanted.end(), [&](const std::string& k) { return k.ends_with(part); }))
            << "nothing of the page asks for a " << part << " file";
    for (const auto& key : wanted) EXPECT_TRUE(br::assets::get(key)) << key << " is asked for but not in the table";
}

TEST(Assets, LookupIsExact) {
    // Two empty results would also compare equal; the ASSERT_TRUE on the page below rules that
    // out.
    EXPECT_EQ(br::assets::get("/"), br::assets::get("/index.html"));
    EXPECT_FALSE(br::assets::get("/INDEX.html"));
    EXPECT_FALSE(br::assets::get("/index.html "));
    EXPECT_FALSE(br::assets::get("index.html"));
    EXPECT_FALSE(br::assets::get("/missing.js"));
    auto page = br::assets::get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<div id=\"app\"></div>"), std::string::npos);
    EXPECT_NE(page->find("crossorigin"), std::string::npos);
}

TEST(Assets, PageRoutesAreThePage) {
    for (const char* path : {"", "/", "/app", "/app/play", "/app/review/abc"})
        EXPECT_EQ(br::assets::request_key(path), "/index.html") << path;
    // "/application" and "/apps/x" begin with the letters of "/app" but lack the slash after them,
    // so they must come back unchanged. Whether such a key exists plays no part here.
    for (const char* path : {"/application", "/sample.mat", "/apps/x"})
        EXPECT_EQ(br::assets::request_key(path), path) << path;
}

TEST(Assets, MimeTypes) {
    // The type is worked out from the key's text alone, so these names need not be in the table.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},         {"/assets/index-x.js", "text/javascript"},
        {"/assets/index-x.css", "text/css"},  {"/favicon.svg", "image/svg+xml"},
        {"/assets/cube1-x.wav", "audio/wav"}, {"/sample.mat", "text/plain; charset=utf-8"},
    };
    for (auto [key, type] : cases) EXPECT_EQ(br::assets::mime_type(key), type) << key;
}

}  // namespace
