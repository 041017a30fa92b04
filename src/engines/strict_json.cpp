/*
 * Loads a file whole into a string and caps the instance count taken from a JsonReader.
 */
#include "strict_json.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace br::engine {

Result<std::string> read_text(const std::filesystem::path& path) {
    // Reads errno when called, so it must directly follow the failed stream operation.
    auto fail = [&]() -> Result<std::string> {
        return failed("cannot read " + path.string() + ": " + std::strerror(errno));
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail();
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return fail();
    return buf.str();
}

std::optional<std::uint64_t> read_instances(JsonReader& reader) {
    auto n = reader.optional_count();
    // 64 passes and 65 is refused; an absent count is returned as it is.
    if (n && *n > MAX_INSTANCES)
        reader.fail("invalid value: integer `" + std::to_string(*n) + "`, expected at most " +
                    std::to_string(MAX_INSTANCES) + " instances");
    return n;
}

}  // namespace br::engine
