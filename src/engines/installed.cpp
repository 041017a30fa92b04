/*
 * Locates the engines folder, reads and writes its index, and judges whether each listed engine
 * can be run. A scan resolves the folder from the host's settings, reads installed.json there,
 * then opens id/version/engine.json for each entry and turns the two into an InstalledEngine view.
 * Reading goes through JsonReader callbacks, writing through write_file_atomically. Nothing is
 * cached between calls, so an answer reflects the settings and the disk at that moment. The path
 * helpers let two spellings of a folder be compared, even when part of the path does not exist
 * yet.
 */
#include "installed.hpp"

#include "text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ranges>

namespace br::engine {

namespace fs = std::filesystem;

namespace {

// A name from the index is joined into paths: it must stay one component.
bool is_folder_name(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

}  // namespace

Json InstalledEngine::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["version"] = version;
    j["path"] = path;
    j["usable"] = usable;
    j["problem"] = problem;
    return j;
}

// local_data_dir may be unset, so it is tested before it is called.
Result<fs::path> product_data_dir(const EngineHost& host) {
    if (!host.local_data_dir) return failed("no local data dir: not known");
    auto local = host.local_data_dir();
    if (!local) return failed("no local data dir: " + local.error().message);
    return local.value() / "Brindlemar";
}

Result<fs::path> default_engines_dir(const EngineHost& host) {
    auto base = product_data_dir(host);
    if (!base) return base.error();
    return base.value() / "engines";
}

// The setting wins over the default. One that is only white space counts as unset, and outer
// blanks are dropped, so "  /srv/e " gives /srv/e. Settings are loaded on each call, so a changed
// folder takes effect at the next one.
Result<fs::path> resolve_engines_dir(const EngineHost& host) {
    EngineSettings settings = host.load_settings();
    if (settings.engines_dir) {
        std::string dir(trim_white_space(*settings.engines_dir));
        if (!dir.empty()) return fs::path(dir);
    }
    return default_engines_dir(host);
}

Result<InstalledEngineManifest> read_manifest(const fs::path& path) {
    return read_json_file<InstalledEngineManifest>(path, [](JsonReader& r) {
        InstalledEngineManifest m;
        // Only the listed names reach the callback, which is why its last branch can take whatever
        // is left as instances. A name added to the list needs its own branch before that one.
        auto seen = r.record("struct InstalledEngineManifest",
                             {"id", "name", "version", "command", "args", "instances"}, [&](const std::string& key) {
                                 if (key == "id")
                                     m.id = r.string();
                                 else if (key == "name")
                                     m.name = r.string();
                                 else if (key == "version")
                                     m.version = r.string();
                                 else if (key == "command")
                                     m.command = r.string();
                                 else if (key == "args")
                                     m.args = r.strings();
                                 else
                                     m.instances = read_instances(r);
                             });
        // args and instances may be left out; the manifest is refused when one of these four is
        // missing.
        for (const char* key : {"id", "name", "version", "command"}) r.require(seen, key);
        return m;
    });
}

Result<std::vector<InstalledEngineRef>> read_installed_index(const fs::path& dir) {
    fs::path path = dir / "installed.json";
    std::error_code ec;
    // A folder without an index has no engines yet, which is an empty list and not an error.
    if (!fs::is_regular_file(path, ec)) return std::vector<InstalledEngineRef>{};
    return read_json_file<std::vector<InstalledEngineRef>>(path, [](JsonReader& r) {
        std::vector<InstalledEngineRef> out;
        // The engines member is not required afterwards, so an index of {} also reads as an empty
        // list.
        r.record("struct InstalledEnginesIndex", {"engines"}, [&](const std::string&) {
            r.sequence([&] {
                InstalledEngineRef e;
                auto seen = r.record("struct InstalledEngineRef", {"id", "version"},
                                     [&](const std::string& key) { (key == "id" ? e.id : e.version) = r.string(); });
                for (const char* key : {"id", "version"}) r.require(seen, key);
                // Checked while reading, so that callers can join both names into paths. One bad
                // entry fails the whole index.
                if (!is_folder_name(e.id) || !is_folder_name(e.version))
                    r.fail("engine " + e.id + " " + e.version + " cannot be a directory name");
                out.push_back(std::move(e));
            });
        });
        return out;
    });
}

// The temporary name is fixed for each path (installed.json goes through .installed.json.tmp), so
// two writers of one path must not overlap. It lies in the same folder because a rename is atomic
// only within one file system.
Result<void> write_file_atomically(const fs::path& path, const std::string& text) {
    const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".tmp");
    // errno is turned into text before unlink, which could overwrite it.
    auto fail = [&](const fs::path& which) {
        std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        return failed("cannot write " + which.string() + ": " + why);
    };
    // O_TRUNC reuses a temporary file left by an interrupted write; O_NOFOLLOW makes the open fail
    // if that name is a symbolic link.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return failed("cannot write " + path.string() + ": " + std::strerror(errno));
    const char* data = text.data();
    std::size_t left = text.size();
    // write may take fewer bytes than asked: of 10 bytes with 4 taken, the next turn starts at the
    // fifth with 6 left. An interrupted call is repeated.
    while (left) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, and fail reads it afterwards.
            int saved = errno;
            ::close(fd);
            errno = saved;
            return fail(path);
        }
        data += n;
        left -= std::size_t(n);
    }
    // Flushed before the rename, so that the final name does not come to stand for data that never
    // reached the disk.
    if (::fsync(fd) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return fail(path);
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(path);
    return {};
}

Result<void> write_installed_index(const fs::path& dir, const std::vector<InstalledEngineRef>& engines) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return failed("cannot create " + dir.string() + ": " + ec.message());
    Json index = Json::object();
    index["engines"] = Json::array();
    for (const auto& e : engines) index["engines"].push_back(Json{{"id", e.id}, {"version", e.version}});
    std::string text;
    // dump may throw. The text is built in full first, so such a failure leaves the existing index
    // untouched.
    try {
        text = index.dump(2);
    } catch (const std::exception& e) {
        return failed(std::string("cannot serialise the engine index: ") + e.what());
    }
    return write_file_atomically(dir / "installed.json", text);
}

std::string manifest_text(const InstalledEngineManifest& m) {
    Json j = Json::object();
    j["id"] = m.id;
    j["name"] = m.name;
    j["version"] = m.version;
    j["command"] = m.command;
    j["args"] = m.args;
    // An absent count is written as null and not left out.
    j["instances"] = m.instances ? Json(*m.instances) : Json();
    return j.dump(2);
}

// A folder or index that cannot be read fails the scan, while a manifest that cannot be read only
// marks its own entry. The result has one view per index entry, in index order.
Result<std::vector<InstalledEngine>> scan_installed_engines(const EngineHost& host) {
    auto dir = resolve_engines_dir(host);
    if (!dir) return dir.error();
    const fs::path& engines_dir = dir.value();
    auto index = read_installed_index(engines_dir);
    if (!index) return index.error();
    std::vector<InstalledEngine> out;
    for (const auto& entry : index.value()) {
        fs::path version_dir = engines_dir / entry.id / entry.version;
        // Until the manifest is read, the id stands in for the name and the engine counts as
        // unusable.
        InstalledEngine view{entry.id, entry.id, entry.version, version_dir.string(), false, {}};
        auto manifest = read_manifest(version_dir / "engine.json");
        if (!manifest) {
            view.problem = manifest.error().message;
        } else {
            const auto& m = manifest.value();
            view.name = m.name;
            fs::path command = version_dir / m.command;
            std::error_code ec;
            // The runner starts the file itself, so it must be executable too.
            if (!fs::is_regular_file(command, ec))
                view.problem = "missing " + command.string();
            else if (::access(command.c_str(), X_OK) != 0)
                view.problem = command.string() + " is not executable";
            view.usable = view.problem.empty();
        }
        out.push_back(std::move(view));
    }
    return out;
}

// Cuts names off the end until what is left exists and can be made canonical, then puts them back.
// With only /a on disk, /a/x/../y loses y, .. and x in turn; from /a, x gives /a/x, .. returns to
// /a, and y gives /a/y.
fs::path normalise_path(const fs::path& path) {
    fs::path candidate = path;
    std::vector<fs::path> trailing;
    while (true) {
        std::error_code ec;
        fs::path canonical = fs::canonical(candidate, ec);
        if (!ec) {
            // trailing was filled from the end of the path, so it is replayed backwards.
            for (const auto& part : std::views::reverse(trailing)) {
                if (part == "..")
                    canonical = canonical.parent_path();
                else if (part != "." && !part.empty())
                    canonical /= part;
            }
            return canonical;
        }
        fs::path trimmed = candidate;
        // A trailing slash leaves an empty file name; dropping it first lets /a/b/ lose b next.
        if (!trimmed.empty() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
        // Nothing more can be cut off, as with a single relative name or the root, so the path is
        // returned as given. Without this test the loop would not end at the root.
        if (trimmed.filename().empty() || !trimmed.has_parent_path() || trimmed.parent_path() == trimmed) return path;
        trailing.push_back(trimmed.filename());
        candidate = trimmed.parent_path();
    }
}

// /srv/e becomes /, srv and e. Empty parts, such as a trailing slash leaves, are dropped so that
// they do not make equal folders differ.
std::vector<std::string> path_components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& c : normalise_path(path))
        if (!c.empty()) out.push_back(c.string());
    return out;
}

bool same_dir(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

Result<Json> engines_directory_state(const EngineHost& host) {
    auto current = resolve_engines_dir(host);
    if (!current) return current.error();
    auto def = default_engines_dir(host);
    if (!def) return def.error();
    Json j = Json::object();
    j["path"] = current.value().string();
    j["defaultPath"] = def.value().string();
    // Compares folders, not settings: a setting that spells out the default folder still counts as
    // the default.
    j["isDefault"] = same_dir(current.value(), def.value());
    return j;
}

// Both places are relative to the process's working directory, so the answer depends on it.
std::optional<fs::path> dev_engine_file() {
    for (const char* dir : {".", ".."}) {
        fs::path candidate = fs::path(dir) / "engines.local.json";
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

Json engine_source_state(const EngineHost& host) {
    EngineSettings settings = host.load_settings();
    bool present = dev_engine_file().has_value();
    Json j = Json::object();
    j["devFilePresent"] = present;
    j["useDevFile"] = settings.use_dev_engine_file;
    // The file and the setting are both needed: with the setting on and no file, useDevFile is
    // true but active is still "installed".
    j["active"] = present && settings.use_dev_engine_file ? "dev" : "installed";
    return j;
}

}  // namespace br::engine
