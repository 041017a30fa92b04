#pragma once
// A small zip writer for the engine management tests: entries stored,
// deflated or in Zstandard, and the damaged or hostile records a real
// writer would never make (a lying size, a bad CRC, bzip2, encryption).
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace br::engine::testing {

struct ZipEntry {
    std::string name;
    std::string data;
    std::uint16_t method = 0;  // 0 stored, 8 deflate, 93 Zstandard; others are written as given
    bool encrypted = false;
    std::int64_t declared_size = -1;  // the size the records claim; -1 the true one
    bool bad_crc = false;
    std::size_t packed_cut = 0;  // bytes left off the end of the packed data
    std::string raw = {};        // when not empty, the packed data as written, whatever the method
    // A size the central record claims through a ZIP64 field, which a 32-bit field cannot hold.
    std::optional<std::uint64_t> declared_zip64 = {};
};

inline std::string deflate_raw(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string zip_archive(const std::vector<ZipEntry>& entries) {
    std::string out, central;
    auto u16 = [](std::string& s, std::uint32_t v) {
        s += char(v & 0xff);
        s += char((v >> 8) & 0xff);
    };
    auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, v & 0xffff);
        u16(s, v >> 16);
    };
    for (const auto& e : entries) {
        std::string packed = e.data;
        if (e.method == 8) packed = deflate_raw(e.data);
        if (e.method == 93) {
            packed.assign(ZSTD_compressBound(e.data.size()), '\0');
            packed.resize(ZSTD_compress(packed.data(), packed.size(), e.data.data(), e.data.size(), 3));
        }
        if (!e.raw.empty()) packed = e.raw;
        packed.resize(packed.size() - std::min(e.packed_cut, packed.size()));
        auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
        if (e.bad_crc) crc ^= 1;
        const std::uint32_t size = e.declared_size >= 0 ? std::uint32_t(e.declared_size) : std::uint32_t(e.data.size());
        const auto offset = std::uint32_t(out.size());
        auto header = [&](std::string& s, bool central_record) {
            u32(s, central_record ? 0x02014b50 : 0x04034b50);
            if (central_record) u16(s, 20);
            u16(s, 20);
            u16(s, e.encrypted ? 1 : 0);
            u16(s, e.method);
            u16(s, 0);
            u16(s, 0x21);
            u32(s, crc);
            const bool zip64 = central_record && e.declared_zip64;
            u32(s, std::uint32_t(packed.size()));
            u32(s, zip64 ? 0xffffffffu : size);
            u16(s, std::uint32_t(e.name.size()));
            u16(s, zip64 ? 12 : 0);
            if (central_record) {
                u16(s, 0);
                u16(s, 0);
                u16(s, 0);
                u32(s, 0);
                u32(s, offset);
            }
            s += e.name;
            if (zip64) {
                u16(s, 0x0001);
                u16(s, 8);
                u32(s, std::uint32_t(*e.declared_zip64 & 0xffffffffu));
                u32(s, std::uint32_t(*e.declared_zip64 >> 32));
            }
        };
        header(out, false);
        out += packed;
        header(central, true);
    }
    const auto central_at = std::uint32_t(out.size());
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, std::uint32_t(entries.size()));
    u16(out, std::uint32_t(entries.size()));
    u32(out, std::uint32_t(central.size()));
    u32(out, central_at);
    u16(out, 0);
    return out;
}

}  // namespace br::engine::testing
