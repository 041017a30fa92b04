#pragma once
// The vendor's two published documents: the engine catalogue, joined with
// the engines installed here, and the application's release list, compared
// with the running build. Both are read strictly (no byte-order mark, no key
// twice, integers within range).
#include "installed.hpp"
#include "version_order.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace br::engine {

inline constexpr const char* PLATFORM = "linux-x86_64";

struct CatalogueRelease {
    std::string version;
    std::string platform;
    std::string url;
    std::string sha256;
    std::uint64_t size_bytes = 0;
    std::string command;
    std::vector<std::string> args;
    std::optional<std::uint64_t> instances;
};

struct CatalogueEngine {
    std::string id;
    std::string name;
    std::string description;
    std::string licence;
    std::string source_url;
    std::vector<CatalogueRelease> releases;
};

struct EngineCatalogue {
    std::uint32_t schema_version = 0;
    std::vector<CatalogueEngine> engines;
};

// BR_ENGINE_CATALOGUE_URL trimmed, else the vendor's address.
std::string engine_catalogue_url();
// BR_APP_RELEASES_URL as set (when not blank), else the vendor's address.
std::string app_releases_url();

// Reads a catalogue document; throws JsonReadError with the reader's text.
EngineCatalogue parse_catalogue(std::string_view text);
Result<EngineCatalogue> fetch_catalogue(const std::string& url);

struct NewestRelease {
    const CatalogueRelease* release = nullptr;
    Version version;
};
// The latest release for the platform (the first of equals), none, or the
// text of the first unreadable version for the platform.
Result<std::optional<NewestRelease>> newest_release(const std::vector<CatalogueRelease>& releases,
                                                    const std::string& platform);

Json catalogue_entry(const CatalogueEngine& engine, const std::vector<InstalledEngine>& installed,
                     const std::string& platform);
Json catalogue_entries(const std::string& url, const std::string& platform, const EngineCatalogue& catalogue,
                       const std::vector<InstalledEngine>& installed);

// fetch_engine_catalogue: the catalogue joined with the scan, or the first error.
Result<Json> engine_catalogue_view(const EngineHost& host);

struct AppDownload {
    std::string format;
    std::uint64_t size_bytes = 0;
    std::string url;
};
struct AppRelease {
    std::string version;
    std::string platform;
    std::vector<AppDownload> downloads;
};
struct AppReleaseList {
    std::uint32_t schema_version = 0;
    std::vector<AppRelease> releases;
};

AppReleaseList parse_release_list(std::string_view text);
Result<AppReleaseList> fetch_release_list(const std::string& url);
// The UpdateStatus of the build against the first release for the platform.
Json compare_release(const std::string& build_version, const std::string& platform, const std::string& url,
                     const AppRelease* release);
// app_update: the release list fetched and compared, or its error.
Result<Json> app_update_status(const std::string& build_version);

}  // namespace br::engine
