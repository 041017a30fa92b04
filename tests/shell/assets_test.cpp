// The asset table holds exactly the frontend build, byte for byte.
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Assets, TableIsExactlyTheFrontendBuild) {
    const fs::path dist = BR_FRONTEND_DIST;
    std::vector<std::string> expected;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        const std::string key = "/" + fs::relative(e.path(), dist).generic_string();
        expected.push_back(key);
        auto bytes = br::assets::get(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, read(e.path())) << key;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(br::assets::keys(), expected);
}

TEST(Assets, PageAndItsParts) {
    auto keys = br::assets::keys();
    auto count = [&](const char* prefix, const char* suffix) {
        return std::count_if(keys.begin(), keys.end(),
                             [&](const std::string& k) { return k.starts_with(prefix) && k.ends_with(suffix); });
    };
    EXPECT_EQ(count("/index.html", ""), 1);
    EXPECT_EQ(count("/favicon.svg", ""), 1);
    EXPECT_EQ(count("/sample.mat", ""), 1);
    EXPECT_EQ(count("/assets/", ".js"), 1);
    EXPECT_EQ(count("/assets/", ".css"), 1);
    EXPECT_EQ(count("/assets/", ".wav"), 13);
    EXPECT_EQ(keys.size(), 18u);
}

TEST(Assets, LookupIsExact) {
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
    for (const char* path : {"/application", "/sample.mat", "/apps/x"})
        EXPECT_EQ(br::assets::request_key(path), path) << path;
}

TEST(Assets, MimeTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},         {"/assets/index-x.js", "text/javascript"},
        {"/assets/index-x.css", "text/css"},  {"/favicon.svg", "image/svg+xml"},
        {"/assets/cube1-x.wav", "audio/wav"}, {"/sample.mat", "text/plain; charset=utf-8"},
    };
    for (auto [key, type] : cases) EXPECT_EQ(br::assets::mime_type(key), type) << key;
}

}  // namespace
