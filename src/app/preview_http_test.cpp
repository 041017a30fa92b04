/*
 * Table-driven checks of the header helpers, called directly with no server or socket; a failure
 * prints the header value or the name of its case.
 */
#include "preview_http.hpp"

#include "preview_limits.hpp"

#include <gtest/gtest.h>

namespace br::preview {
namespace {

TEST(PreviewHttp, BrotliIsSentOnlyToClientsThatTakeIt) {
    struct Case {
        const char* header;
        bool brotli;
    };
    // Covers case, spaces, lists and weights: any q above 0 accepts, and "Q=0.0" refuses as "q=0"
    // does. "brotli" fails because the whole token must match, not its beginning.
    for (const Case& c : std::initializer_list<Case>{
             {"br", true},
             {"gzip, deflate, br", true},
             {"BR", true},
             {" br ", true},
             {"br;q=0.5", true},
             {"br; level=11", true},
             {"br;q=0", false},
             {"br ; Q=0.0", false},
             {"gzip;q=1, br;q=0", false},
             {"gzip, deflate", false},
             {"brotli", false},
             {"", false},
         }) {
        EXPECT_EQ(accepts_brotli(c.header), c.brotli) << '"' << c.header << '"';
    }
}

TEST(PreviewHttp, CommandsTakeJsonBodies) {
    struct Case {
        const char* type;
        bool json;
    };
    // Parameters, case and trailing spaces are ignored, but the rest must match in full:
    // "application/jsonx" shares the prefix and is still refused. An empty value, which a request
    // without the header yields, is refused too.
    for (const Case& c : std::initializer_list<Case>{
             {"application/json", true},
             {"Application/JSON", true},
             {"application/json; charset=utf-8", true},
             {"application/json ", true},
             {"", false},
             {"text/plain", false},
             {"application/jsonx", false},
             {"application/json-patch+json", false},
         }) {
        EXPECT_EQ(is_json_content_type(c.type), c.json) << '"' << c.type << '"';
    }
}

TEST(PreviewHttp, AChunkedBodyCountsAsTheLargestAllowed) {
    struct Case {
        const char* name;
        const char* header;
        const char* value;
        std::size_t declared;
    };
    // The length 1048576 is 1 MiB, exactly where a body starts to count as large; a chunked one is
    // taken as 64 MiB.
    for (const Case& c : std::initializer_list<Case>{
             {"a declared length", "Content-Length", "1048576", std::size_t{1} << 20},
             {"a chunked body", "Transfer-Encoding", "chunked", kMaxBodyBytes},
             {"no body", nullptr, nullptr, 0},
         }) {
        httplib::Request req;
        // A null header leaves the request bare, which must declare 0.
        if (c.header) req.headers.emplace(c.header, c.value);
        EXPECT_EQ(declared_body(req), c.declared) << c.name;
    }
}

}  // namespace
}  // namespace br::preview
