// The schema is rebuilt rather than altered in place because the schema text
// creates each table only when it is absent. The whole rebuild runs in one
// transaction: a rebuild that fails or is cut short leaves the previous
// schema and its rows exactly as they were, and the next start tries again.
#include "schema_install.hpp"
#include "logging.hpp"

#include "text.hpp"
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

void write_version_file(const fs::path& file, const std::string& version) {
    fs::path tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw Failure("cannot write " + tmp.string() + ": " + std::strerror(errno));
        out << version;
        out.flush();
        if (!out) throw Failure("cannot write " + tmp.string() + ": " + std::strerror(errno));
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        std::string why = std::strerror(errno);
        std::error_code ec;
        fs::remove(tmp, ec);
        throw Failure("cannot replace " + file.string() + ": " + why);
    }
}

// Runs `step`, turning its failure into `text` followed by the reason.
template <typename F>
auto step(const std::string& text, F&& f) {
    try {
        return f();
    } catch (const Failure& e) {
        throw Failure(text + ": " + e.what());
    }
}

void rebuild(PgCluster& db, const SchemaTexts& texts, bool public_has_tables, bool parked_exists) {
    log_info(kTarget, "local store: the shared schema changed \xE2\x80\x94 rebuilding and carrying rows forward");
    db.batch("BEGIN");
    try {
        step("cannot park the previous local schema", [&] {
            if (parked_exists && public_has_tables)
                // Rows parked by an earlier rebuild that never finished are the
                // only copy of them; they are neither dropped nor mixed up with
                // the current ones.
                throw Failure(
                    "the schema app_previous from an earlier upgrade still holds rows that were not "
                    "carried forward; it has been kept as it is");
            if (!parked_exists) db.batch("ALTER SCHEMA public RENAME TO app_previous; CREATE SCHEMA public;");
        });
        step("the shared schema could not be applied to the local store", [&] { db.batch(std::string(texts.schema)); });
        step("cannot install the local carry-forward", [&] { db.batch(std::string(texts.carry_forward)); });
        Json copied = step("carrying the local rows forward failed", [&] {
            return db.query("select table_name, rows_copied from app_local_copy_forward($1)", Json::array({kParked}));
        });
        step("resynchronising the local sequences failed",
             [&] { db.query("select sequence_name, set_to from app_local_resync_sequences()", Json::array()); });
        step("cannot drop the previous local schema", [&] { db.batch("DROP SCHEMA app_previous CASCADE;"); });
        step("cannot finish the upgrade of the local store", [&] { db.batch("COMMIT"); });
        for (const auto& row : copied) {
            std::string n = row.contains("rows_copied") ? row["rows_copied"].dump() : "";
            std::string t = row.contains("table_name") && row["table_name"].is_string()
                                ? row["table_name"].get<std::string>()
                                : "?";
            log_info(kTarget, "local store: carried " + n + " rows into " + t);
        }
    } catch (...) {
        try {
            db.batch("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

}  // namespace

std::string schema_version(const SchemaTexts& texts) {
    Sha256 sha;
    sha.update(texts.schema);
    sha.update(texts.carry_forward);
    return hex_lower(sha.digest());
}

std::unique_ptr<PgCluster> open_cluster(const fs::path& app_dir, const SchemaTexts& texts) {
    fs::path folder = app_dir / "store";
    std::unique_ptr<PgCluster> db;
    try {
        db = PgCluster::open(folder);
    } catch (const Failure& e) {
        throw Failure("cannot open the local store at " + folder.string() + ": " + e.what());
    }
    const std::string version = schema_version(texts);
    const fs::path version_file = folder / "schema.sha256";
    // A cluster this open has just created holds no schema, whatever the
    // version file kept from the one it replaces says.
    if (!db->created() && read_version_file(version_file) == version) return db;

    Json state = step("cannot inspect the local store", [&] {
        return db->query(
            "select count(*)::int > 0 as any from information_schema.tables where table_schema = "
            "'public'",
            Json::array());
    });
    bool any = !state.empty() && state[0].is_object() && state[0].value("any", Json()) == Json(true);
    Json parked = step("cannot inspect the local store", [&] {
        return db->query("select exists (select 1 from pg_namespace where nspname = $1) as parked",
                         Json::array({kParked}));
    });
    bool parked_exists = !parked.empty() && parked[0].value("parked", Json()) == Json(true);

    if (!any && !parked_exists) {
        step("the shared schema could not be applied to the local store",
             [&] { db->batch(std::string(texts.schema)); });
    } else {
        rebuild(*db, texts, any, parked_exists);
    }

    step("cannot record the store's schema version", [&] { write_version_file(version_file, version); });
    log_info(kTarget, "local store: schema " + version.substr(0, 12) + " applied");
    return db;
}

}  // namespace br
