// Packs a built frontend folder into a C++ source file: one Brotli stream per
// file, keyed by its "/"-rooted path, sorted for exact binary-search lookup.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

static std::string compress(const std::string& data) {
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: br_asset_pack DIST_DIR OUTPUT_CPP\n";
        return 2;
    }
    fs::path dist = argv[1];
    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& e : fs::recursive_directory_iterator(dist))
        if (e.is_regular_file()) files.emplace_back("/" + fs::relative(e.path(), dist).generic_string(), e.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::cerr << "br_asset_pack: " << dist << " holds no files\n";
        return 1;
    }

    std::ostringstream out;
    out << "// Generated from the frontend build. Do not edit.\n#include \"asset_table.hpp\"\n"
           "namespace br::assets {\nnamespace {\n";
    for (size_t i = 0; i < files.size(); ++i) {
        std::string raw = read_file(files[i].second);
        std::string packed = compress(raw);
        out << "const unsigned char d" << i << "[] = {";
        for (size_t j = 0; j < packed.size(); ++j) {
            if (j % 32 == 0) out << "\n";
            out << static_cast<unsigned>(static_cast<unsigned char>(packed[j])) << ',';
        }
        out << "};\n";
    }
    out << "}  // namespace\nconst Entry kEntries[] = {\n";
    for (size_t i = 0; i < files.size(); ++i)
        out << "  {\"" << files[i].first << "\", d" << i << ", sizeof d" << i << "},\n";
    out << "};\nconst std::size_t kEntryCount = " << files.size() << ";\n";
    out << "}  // namespace br::assets\n";

    fs::create_directories(fs::path(argv[2]).parent_path());
    std::string text = out.str();
    if (fs::exists(argv[2]) && read_file(argv[2]) == text) return 0;
    std::ofstream(argv[2], std::ios::binary) << text;
    return 0;
}
