#pragma once
// A release's archive streamed to a file, hashed as it arrives.
#include "catalogue.hpp"
#include "manage.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace br::engine {

struct Download {
    std::optional<std::string> error;
    // The lower-case hex SHA-256 of what arrived.
    std::string digest;
};

// Downloads `release` into `archive`, with the download phase's progress.
Download download(const CatalogueRelease& release, const std::filesystem::path& archive, const std::string& id,
                  const std::string& version, const ProgressSink& progress);

}  // namespace br::engine
