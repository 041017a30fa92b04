// The schema is rebuilt rather than altered in place because the schema text
// creates each table only when it is absent. The whole rebuild runs in one
// transaction: a rebuild that fails or is cut short leaves the previous
// schema and its rows exactly as they were, and the next start tries again.
#include "schema_install.hpp"
#include "logging.hpp"

#include "text.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace br {

namespace fs = std::filesystem;

namespace {

const char* const kTarget = "brindlemar_desktop_lib::store";
const char* const kParked = "app_previous";

std::string read_version_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return std::string(trim_white_space(ss.str()));
}

Status write_version_file(const fs::path& file, const std::string& version) {
    fs::path tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return Error{ErrorCode::Failed, "cannot write " + tmp.string() + ": " + std::strerror(errno)};
        out << version;
        out.flush();
        if (!out) return Error{ErrorCode::Failed, "cannot write " + tmp.string() + ": " + std::strerror(errno)};
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        std::string why = std::strerror(errno);
        std::error_code ec;
        fs::remove(tmp, ec);
        return Error{ErrorCode::Failed, "cannot replace " + file.string() + ": " + why};
    }
    return {};
}

// The outcome of a step, its error led by `text`: the step that failed.
template <typename T>
Result<T> step(const std::string& text, Result<T> r) {
    if (!r) return with_context(text, r.error());
    return r;
}

// The rebuild's steps, inside the transaction `rebuild` opened.
Status rebuild_steps(PgCluster& db, const SchemaTexts& texts, bool public_has_tables, bool parked_exists) {
    if (parked_exists && public_has_tables)
        // Rows parked by an earlier rebuild that never finished are the only
        // copy of them; they are neither dropped nor mixed up with the
        // current ones.
        return Error{ErrorCode::Failed,
                     "cannot park the previous local schema: the schema app_previous from an earlier upgrade still "
                     "holds rows that were not carried forward; it has been kept as it is"};
    if (!parked_exists) {
        auto parked = step("cannot park the previous local schema",
                           db.batch("ALTER SCHEMA public RENAME TO app_previous; CREATE SCHEMA public;"));
        if (!parked) return parked;
    }
    if (auto applied =
            step("the shared schema could not be applied to the local store", db.batch(std::string(texts.schema)));
        !applied)
        return applied;
    if (auto installed = step("cannot install the local carry-forward", db.batch(std::string(texts.carry_forward)));
        !installed)
        return installed;
    auto copied =
        step("carrying the local rows forward failed",
             db.query("select table_name, rows_copied from app_local_copy_forward($1)", Json::array({kParked})));
    if (!copied) return copied.error();
    if (auto resynced = step("resynchronising the local sequences failed",
                             db.query("select sequence_name, set_to from app_local_resync_sequences()", Json::array()));
        !resynced)
        return resynced.error();
    if (auto dropped = step("cannot drop the previous local schema", db.batch("DROP SCHEMA app_previous CASCADE;"));
        !dropped)
        return dropped;
    if (auto committed = step("cannot finish the upgrade of the local store", db.batch("COMMIT")); !committed)
        return committed;
    for (const auto& row : copied.value()) {
        std::string n = row.contains("rows_copied") ? row["rows_copied"].dump() : "";
        std::string t =
            row.contains("table_name") && row["table_name"].is_string() ? row["table_name"].get<std::string>() : "?";
        log_info(kTarget, "local store: carried " + n + " rows into " + t);
    }
    return {};
}

// A failed rebuild, or one cut short by a fault, is rolled back: the
// previous schema and its rows stay as they were.
Status rebuild(PgCluster& db, const SchemaTexts& texts, bool public_has_tables, bool parked_exists) {
    log_info(kTarget, "local store: the shared schema changed \xE2\x80\x94 rebuilding and carrying rows forward");
    if (auto begun = db.batch("BEGIN"); !begun) return begun;
    auto roll_back = [&] {
        try {
            (void)db.batch("ROLLBACK");
        } catch (...) {
        }
    };
    Status rebuilt;
    try {
        rebuilt = rebuild_steps(db, texts, public_has_tables, parked_exists);
    } catch (...) {
        roll_back();
        throw;
    }
    if (!rebuilt) roll_back();
    return rebuilt;
}

}  // namespace

std::string schema_version(const SchemaTexts& texts) {
    Sha256 sha;
    sha.update(texts.schema);
    sha.update(texts.carry_forward);
    return hex_lower(sha.digest());
}

Result<std::unique_ptr<PgCluster>> open_cluster(const fs::path& app_dir, const SchemaTexts& texts) {
    fs::path folder = cluster_template_dir();
    return open_cluster(app_dir, texts, folder.empty() ? std::nullopt : std::optional<fs::path>(folder));
}

Result<std::unique_ptr<PgCluster>> open_cluster(const fs::path& app_dir, const SchemaTexts& texts,
                                                const std::optional<fs::path>& template_folder) {
    fs::path folder = app_dir / "store";
    const std::string version = schema_version(texts);
    std::optional<ClusterTemplate> from;
    if (template_folder) from = ClusterTemplate{*template_folder, version};
    auto opened =
        step("cannot open the local store at " + folder.string(), PgCluster::open(folder, real_clock(), from));
    if (!opened) return opened;
    std::unique_ptr<PgCluster> db = std::move(opened).value();
    const fs::path version_file = folder / "schema.sha256";
    // A copy of the template holds the schema of these texts already.
    if (db->from_template()) {
        if (auto recorded = step("cannot record the store's schema version", write_version_file(version_file, version));
            !recorded)
            return recorded.error();
        log_info(kTarget, "local store: created from the cluster template at " + template_folder->string());
        log_info(kTarget, "local store: schema " + version.substr(0, 12) + " applied");
        return db;
    }
    // A cluster this open has just created holds no schema, whatever the
    // version file kept from the one it replaces says.
    if (!db->created() && read_version_file(version_file) == version) return db;

    auto state = step("cannot inspect the local store",
                      db->query("select count(*)::int > 0 as any from information_schema.tables where table_schema = "
                                "'public'",
                                Json::array()));
    if (!state) return state.error();
    bool any =
        !state.value().empty() && state.value()[0].is_object() && state.value()[0].value("any", Json()) == Json(true);
    auto parked = step(
        "cannot inspect the local store",
        db->query("select exists (select 1 from pg_namespace where nspname = $1) as parked", Json::array({kParked})));
    if (!parked) return parked.error();
    bool parked_exists = !parked.value().empty() && parked.value()[0].value("parked", Json()) == Json(true);

    if (!any && !parked_exists) {
        if (auto applied =
                step("the shared schema could not be applied to the local store", db->batch(std::string(texts.schema)));
            !applied)
            return applied.error();
    } else {
        if (auto rebuilt = rebuild(*db, texts, any, parked_exists); !rebuilt) return rebuilt.error();
    }

    if (auto recorded = step("cannot record the store's schema version", write_version_file(version_file, version));
        !recorded)
        return recorded.error();
    log_info(kTarget, "local store: schema " + version.substr(0, 12) + " applied");
    return db;
}

Status make_cluster_template(const fs::path& dest, const SchemaTexts& texts) {
    // Under /tmp, where the account that runs the server when the host is
    // root can reach it, wherever the build folder is.
    std::string work = "/tmp/brst-make-template-XXXXXX";
    if (!mkdtemp(work.data()))
        return Error{ErrorCode::Failed,
                     "cannot create a folder for the template: " + std::string(std::strerror(errno))};
    ::chmod(work.c_str(), 0755);
    struct Remove {
        fs::path p;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } remove{work};
    auto identity = server_identity();
    if (!identity) return identity.error();
    {
        auto opened = open_cluster(work, texts, std::nullopt);
        if (!opened) return opened.error();
        if (auto closed = opened.value()->close(); !closed) return closed;
    }
    return write_cluster_template(fs::path(work) / "store" / "pgdata", dest,
                                  cluster_template_key(identity.value().runtime, schema_version(texts)));
}

}  // namespace br
