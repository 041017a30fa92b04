/*
 * Checks that new tokens have the right length and alphabet and do not repeat, then runs tables of
 * requests through authorized(). The requests are built in memory, so no server or socket takes
 * part. A row's name is printed when its expectation fails.
 */
#include "preview_token.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace br::preview {
namespace {

// Fixed, with the 43 characters a new token has, so that the rows below can spell out exact
// variants of it.
const std::string kToken = "Tq3vQ1x-eZ0_a8bYcDfGhJkLmNpRsTuVwXyZ0123456";

httplib::Request request(std::string method, std::string path) {
    httplib::Request req;
    req.method = std::move(method);
    req.path = std::move(path);
    return req;
}

TEST(PreviewToken, NewTokensAreUrlSafeAndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string token = new_preview_token();
        // 32 bytes in Base64 without padding.
        EXPECT_EQ(token.size(), 43u);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << token;
        seen.insert(token);
    }
    // A set drops duplicates, so eight entries mean that all eight tokens differed.
    EXPECT_EQ(seen.size(), 8u);
}

TEST(PreviewToken, CommandsNeedTheTokenAsABearerCredential) {
    struct Case {
        const char* name;
        const char* authorization;  // nullptr: no header
        bool ok;
    };
    // The last three rows reach different parts of the comparison: the changed character keeps the
    // length at 43 and differs only in content, while the prefix has 42 characters and the longer
    // value 44. "Bearer" alone is one character shorter than the scheme with its space.
    for (const Case& c : std::initializer_list<Case>{
             {"the token", "Bearer Tq3vQ1x-eZ0_a8bYcDfGhJkLmNpRsTuVwXyZ0123456", true},
             {"the scheme in any case", "bEARER Tq3vQ1x-eZ0_a8bYcDfGhJkLmNpRsTuVwXyZ0123456", true},
             {"spaces about the token", "Bearer  \tTq3vQ1x-eZ0_a8bYcDfGhJkLmNpRsTuVwXyZ0123456 ", true},
             {"no header", nullptr, false},
             {"an empty header", "", false},
             {"the scheme alone", "Bearer", false},
             {"another scheme", "Basic Tq3vQ1x-eZ0_a8bYcDfGhJkLmNpRsTuVwXyZ0123456", false},
             {"the token without a scheme", "Tq3vQ1x-eZ0_a8bYcDfGhJkLmNpRsTuVwXyZ0123456", false},
             {"its last character changed", "Bearer Tq3vQ1x-eZ0_a8bYcDfGhJkLmNpRsTuVwXyZ0123457", false},
             {"a prefix of it", "Bearer Tq3vQ1x-eZ0_a8bYcDfGhJkLmNpRsTuVwXyZ012345", false},
             {"it and more", "Bearer Tq3vQ1x-eZ0_a8bYcDfGhJkLmNpRsTuVwXyZ0123456x", false},
         }) {
        // The check must not hang on POST alone: only GET and HEAD are exempt.
        for (const char* method : {"POST", "PUT", "DELETE"}) {
            auto req = request(method, "/openMatch");
            // A null pointer leaves the header out, a separate case from a header with an empty
            // value.
            if (c.authorization) req.headers.emplace("Authorization", c.authorization);
            EXPECT_EQ(authorized(req, kToken), c.ok) << c.name << ", " << method;
        }
    }
}

TEST(PreviewToken, TheEventStreamTakesTheTokenInItsQueryAndThePageNeedsNone) {
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        const char* query_token;  // nullptr: none
        const char* authorization;
        bool ok;
    };
    // The two places for a token are not interchangeable: the right one in the header does not
    // open /events, and the right one in the query does not admit a command.
    for (const Case& c : std::initializer_list<Case>{
             {"events with the token", "GET", "/events", "Tq3vQ1x-eZ0_a8bYcDfGhJkLmNpRsTuVwXyZ0123456", nullptr, true},
             {"events with another", "GET", "/events", "Tq3vQ1x-eZ0_a8bYcDfGhJkLmNpRsTuVwXyZ0123457", nullptr, false},
             {"events with an empty one", "GET", "/events", "", nullptr, false},
             {"events with none", "GET", "/events", nullptr, nullptr, false},
             {"events with it as a header only", "GET", "/events", nullptr,
              "Bearer Tq3vQ1x-eZ0_a8bYcDfGhJkLmNpRsTuVwXyZ0123456", false},
             {"the page", "GET", "/", nullptr, nullptr, true},
             {"a file of the page", "HEAD", "/assets/index.js", nullptr, nullptr, true},
             {"a command with the token in its query", "POST", "/openMatch",
              "Tq3vQ1x-eZ0_a8bYcDfGhJkLmNpRsTuVwXyZ0123456", nullptr, false},
         }) {
        auto req = request(c.method, c.path);
        if (c.query_token) req.params.emplace("token", c.query_token);
        if (c.authorization) req.headers.emplace("Authorization", c.authorization);
        EXPECT_EQ(authorized(req, kToken), c.ok) << c.name;
    }
}

}  // namespace
}  // namespace br::preview
