#pragma once
// The engine files (the developer file, the installed-engines index and the
// manifests) are read whole and strictly through JsonReader, with one way of
// reporting what went wrong.
#include "json_reader.hpp"
#include "result.hpp"
#include "utf8.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace br::engine {

// The most processes one engine may keep: far more than any machine has
// cores, far fewer than would use up the host's file handles.
inline constexpr std::uint64_t MAX_INSTANCES = 64;

// Reads a file as text; fails with "cannot read {}: {}".
Result<std::string> read_text(const std::filesystem::path& path);

// Reads the text as one JSON value through `read`, which takes it from the
// reader. Leading U+FEFF characters are skipped. Throws JsonReadError with
// the reader's text (ending with line and column), or JsonTooDeep.
template <typename T, typename Read>
T read_json_text(std::string_view text, Read read) {
    while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    JsonReader reader(text);
    T value = read(reader);
    reader.finish();
    return value;
}

// Reads the file at `path` as above. Text that cannot be read, is not UTF-8
// or nests too deeply gives "cannot read {}: {}"; anything else wrong in it
// gives "{} is invalid: {}".
template <typename T, typename Read>
Result<T> read_json_file(const std::filesystem::path& path, Read read) {
    auto text = read_text(path);
    if (!text) return text.error();
    if (!is_valid_utf8(text.value()))
        return failed("cannot read " + path.string() + ": stream did not contain valid UTF-8");
    try {
        return read_json_text<T>(text.value(), read);
    } catch (const JsonTooDeep& e) {
        return failed("cannot read " + path.string() + ": " + e.what());
    } catch (const JsonReadError& e) {
        return failed(path.string() + " is invalid: " + e.what());
    }
}

// `instances` of an engine: a non-negative integer up to MAX_INSTANCES, or null.
std::optional<std::uint64_t> read_instances(JsonReader& reader);

}  // namespace br::engine
