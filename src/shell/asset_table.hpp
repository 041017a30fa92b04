#pragma once
// The frontend build, compiled in: each file's bytes as one Brotli stream,
// sorted by key. Generated at build time; see assets.hpp for the lookup.
#include <cstddef>

namespace br::assets {

struct Entry {
    const char* key;
    const unsigned char* data;
    std::size_t size;
};

extern const Entry kEntries[];
extern const std::size_t kEntryCount;

}  // namespace br::assets
