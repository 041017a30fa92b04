/*
 * Turns a request path into a key, finds that key by binary search in the compiled-in table, and
 * returns the file either unpacked or as its stored Brotli stream. Both ways of reading share one
 * lookup, so they agree on which keys exist. Nothing is cached or changed between calls.
 */
#include "assets.hpp"

#include "asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace br::assets {

namespace {

const Entry* find(std::string_view key) {
    if (key.empty() || key == "/") key = "/index.html";
    const Entry* begin = kEntries;
    const Entry* end = kEntries + kEntryCount;
    // The search needs the table in plain byte order; an entry out of place could be missed. The
    // string_view operand makes `<` compare text, not pointers.
    auto it = std::lower_bound(begin, end, key, [](const Entry& e, std::string_view k) { return e.key < k; });
    // lower_bound stops at the first key not below the wanted one, so without the equality test an
    // absent key would return its neighbour's file.
    if (it == end || std::string_view(it->key) != key) return nullptr;
    return it;
}

std::optional<std::string> decompress(const Entry& e) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    const uint8_t* next_in = e.data;
    size_t avail_in = e.size;
    uint8_t buffer[65536];
    BrotliDecoderResult result;
    // Each pass offers the whole 64 KiB buffer again and appends only the part that was filled, so
    // a file of 150000 bytes takes at least three passes.
    do {
        uint8_t* next_out = buffer;
        size_t avail_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // A truncated stream ends the loop asking for more input, though all of it was given at the
    // start; it counts as a failure and the partial output is dropped.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> get(std::string_view key) {
    const Entry* e = find(key);
    if (!e) return std::nullopt;
    return decompress(*e);
}

std::optional<std::string_view> compressed(std::string_view key) {
    const Entry* e = find(key);
    if (!e) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(e->data), e->size);
}

std::string request_key(std::string_view path) {
    if (path.empty() || path == "/" || path == "/app" || path.starts_with("/app/")) return "/index.html";
    return std::string(path);
}

std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kEntryCount; ++i) out.emplace_back(kEntries[i].key);
    return out;
}

std::string mime_type(std::string_view key) {
    if (key.empty() || key == "/") return "text/html";
    // The last dot decides, so "/a.min.js" is a script. Without a dot the extension is empty and
    // falls through to the general binary type.
    auto dot = key.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
    if (ext == "html") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "wav") return "audio/wav";
    if (ext == "json") return "application/json";
    if (ext == "mat" || ext == "txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace br::assets
