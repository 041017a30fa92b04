#pragma once
// Bringing the cluster's schema in line with the one this build carries:
// a first install, or a rebuild that carries the previous rows forward.
#include "pg_cluster.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace br {

// The two SQL texts built into the program (schema.sql, carry_forward.sql).
struct SchemaTexts {
    std::string_view schema;
    std::string_view carry_forward;
};

SchemaTexts builtin_schema();

// SHA-256 of the schema text immediately followed by the carry-forward
// text, as 64 lowercase hexadecimal characters.
std::string schema_version(const SchemaTexts& texts);

// Opens the cluster in `app_dir`/store and makes its schema current; or
// the error, whose text names the step that failed. A new cluster is a copy
// of the template in `template_folder` (by default the one beside the
// runtime) when that was made from the same runtime and texts.
Result<std::unique_ptr<PgCluster>> open_cluster(const std::filesystem::path& app_dir, const SchemaTexts& texts);
Result<std::unique_ptr<PgCluster>> open_cluster(const std::filesystem::path& app_dir, const SchemaTexts& texts,
                                                const std::optional<std::filesystem::path>& template_folder);

// Makes the cluster template at `dest`: a store created with initdb in a
// scratch folder, given the schema of `texts`, and stopped.
Status make_cluster_template(const std::filesystem::path& dest, const SchemaTexts& texts);

}  // namespace br
