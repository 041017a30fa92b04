/*
 * Fetches two JSON documents over HTTP, checks them strictly and turns them into JSON views for
 * the application. Text goes through parse_document into plain structs, with read failures thrown
 * as exceptions inside the parsers; fetch_parsed is the boundary where those become Result errors.
 * The fetch functions then accept schema version 1 alone. The catalogue is joined with the
 * installed engines by id, and the release list is compared with the running build. Nothing is
 * cached: each view reads its address from the environment and fetches again.
 */
#include "catalogue.hpp"

#include "fetch.hpp"
#include "text.hpp"
#include "utf8.hpp"

#include <cstdlib>

namespace br::engine {

namespace {

// A variable that is set, valid UTF-8 and not blank.
std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    // The null test has to come first, since the other two read the text.
    if (!v || !is_valid_utf8(v) || is_blank(v)) return std::nullopt;
    return std::string(v);
}

// Reads a required integer of at most max, with what naming the expected type in the error. For a
// u32, 4294967296 is one past the limit and is refused by value, not cut down to 0. The code
// counts on fail not returning, because *n is read straight after the null case.
std::uint64_t count(JsonReader& r, std::uint64_t max, const char* what) {
    auto n = r.optional_count();
    if (!n) r.fail("invalid type: null, expected " + std::string(what));
    if (*n > max) r.fail("invalid value: integer `" + std::to_string(*n) + "`, expected " + what);
    return *n;
}

// The cast loses nothing, because count has already refused whatever exceeds UINT32_MAX.
std::uint32_t schema(JsonReader& r) { return std::uint32_t(count(r, UINT32_MAX, "u32")); }

// Runs one reader callback over a whole document. The value is handed back only after finish has
// accepted the end of the text, so a good beginning is not enough. Failures leave as exceptions,
// which fetch_parsed catches.
template <typename T, typename Read>
T parse_document(std::string_view text, Read read) {
    if (!is_valid_utf8(text)) throw JsonReadError("stream did not contain valid UTF-8");
    JsonReader reader(text);
    T value = read(reader);
    reader.finish();
    return value;
}

// The document fetched and read; the texts of `what` for each failure.
template <typename T>
Result<T> fetch_parsed(const std::string& url, const std::string& what, T (*parse)(std::string_view)) {
    Document doc = fetch_document(url, what);
    // The fetch error already has its full text, so it is passed on without the prefix that parse
    // errors get below.
    if (doc.error) return failed(*doc.error);
    try {
        return parse(doc.body);
    } catch (const std::exception& e) {
        return failed(what + " at " + url + " is invalid: " + e.what());
    }
}

// Keys may come in any order. The last branch takes instances without testing the name, so a key
// added to the list needs its own branch above it, or its value would be read as instances.
CatalogueRelease read_release(JsonReader& r) {
    CatalogueRelease x;
    auto seen = r.record("struct CatalogueRelease",
                         {"version", "platform", "url", "sha256", "sizeBytes", "command", "args", "instances"},
                         [&](const std::string& k) {
                             if (k == "version")
                                 x.version = r.string();
                             else if (k == "platform")
                                 x.platform = r.string();
                             else if (k == "url")
                                 x.url = r.string();
                             else if (k == "sha256")
                                 x.sha256 = r.string();
                             else if (k == "sizeBytes")
                                 x.size_bytes = count(r, UINT64_MAX, "u64");
                             else if (k == "command")
                                 x.command = r.string();
                             else if (k == "args")
                                 x.args = r.strings();
                             else
                                 x.instances = read_instances(r);
                         });
    // args and instances are absent here because they are optional: without them the release keeps
    // an empty argument list and no instance count. The order of this list decides which of
    // several missing keys is checked first.
    for (const char* k : {"version", "platform", "url", "sha256", "sizeBytes", "command"}) r.require(seen, k);
    return x;
}

// Works like read_release, with releases as the untested last branch. All six keys are required,
// but releases may be an empty array, which later shows as an engine with no release for the
// platform.
CatalogueEngine read_engine(JsonReader& r) {
    CatalogueEngine e;
    auto seen = r.record("struct CatalogueEngine", {"id", "name", "description", "licence", "sourceUrl", "releases"},
                         [&](const std::string& k) {
                             if (k == "id")
                                 e.id = r.string();
                             else if (k == "name")
                                 e.name = r.string();
                             else if (k == "description")
                                 e.description = r.string();
                             else if (k == "licence")
                                 e.licence = r.string();
                             else if (k == "sourceUrl")
                                 e.source_url = r.string();
                             else
                                 r.sequence([&] { e.releases.push_back(read_release(r)); });
                         });
    for (const char* k : {"id", "name", "description", "licence", "sourceUrl", "releases"}) r.require(seen, k);
    return e;
}

// Needs a non-null release pointer, which newest_release sets in whatever it returns. The version
// shown is the published text, not the parsed form.
Json release_summary(const NewestRelease& n) {
    Json j = Json::object();
    j["version"] = n.release->version;
    j["sizeBytes"] = n.release->size_bytes;
    return j;
}

}  // namespace

std::string engine_catalogue_url() {
    if (auto v = env_value("BR_ENGINE_CATALOGUE_URL")) return std::string(trim_white_space(*v));
    // The address is built by joining adjacent literals, so BR_VENDOR_HOST must be defined as a
    // string literal.
    return "https://" BR_VENDOR_HOST "/engines/catalogue.json";
}

std::string app_releases_url() {
    if (auto v = env_value("BR_APP_RELEASES_URL")) return *v;
    return "https://" BR_VENDOR_HOST "/download/releases.json";
}

// The schema version is read but not judged here; fetch_catalogue does that afterwards. A document
// of a later version whose shape no longer fits is therefore reported as invalid, not as too new.
EngineCatalogue parse_catalogue(std::string_view text) {
    return parse_document<EngineCatalogue>(text, [](JsonReader& r) {
        EngineCatalogue c;
        auto seen = r.record("struct EngineCatalogue", {"schemaVersion", "engines"}, [&](const std::string& k) {
            if (k == "schemaVersion")
                c.schema_version = schema(r);
            else
                r.sequence([&] { c.engines.push_back(read_engine(r)); });
        });
        for (const char* k : {"schemaVersion", "engines"}) r.require(seen, k);
        return c;
    });
}

Result<EngineCatalogue> fetch_catalogue(const std::string& url) {
    auto c = fetch_parsed<EngineCatalogue>(url, "the engine catalogue", parse_catalogue);
    if (c) {
        // Version 0 and versions above 1 get separate texts, because updating the app helps only
        // with the latter.
        const auto version = c.value().schema_version;
        if (version == 0)
            return failed("the engine catalogue is schema version 0, older than the version 1 this app reads.");
        if (version > 1)
            return failed("the engine catalogue is schema version " + std::to_string(version) +
                          "; this app reads version 1. Update Brindlemar to install engines.");
    }
    return c;
}

// The result points into releases, so that vector must outlive it and stay unchanged. Releases for
// other platforms are skipped before their version is parsed, so a bad version there does no harm,
// while one bad version for this platform fails the whole search, even after a good one was found.
Result<std::optional<NewestRelease>> newest_release(const std::vector<CatalogueRelease>& releases,
                                                    const std::string& platform) {
    std::optional<NewestRelease> best;
    for (const auto& r : releases) {
        if (r.platform != platform) continue;
        auto v = parse_version(r.version);
        if (!v) return failed("release version " + r.version + " is not a semantic version: " + v.error().message);
        auto& parsed = v.value();
        // Only a strictly higher version replaces the best. With 1.0.0, 2.0.0 and 1.5.0 in the
        // list, best becomes 1.0.0, then 2.0.0, and 1.5.0 leaves it alone.
        if (!best || version_order(parsed, best->version) > 0) best = NewestRelease{&r, parsed};
    }
    return best;
}

// Builds one engine's row. An unreadable or missing release becomes a status and a problem text
// inside the row instead of an error, so one bad engine does not cost the page the others.
Json catalogue_entry(const CatalogueEngine& engine, const std::vector<InstalledEngine>& installed,
                     const std::string& platform) {
    std::optional<std::string> installed_version;
    for (const auto& i : installed)
        if (i.id == engine.id) {
            installed_version = i.version;
            break;
        }
    std::optional<NewestRelease> newest;
    std::string problem;
    // There are three outcomes: an error, success without a release, and success with one. The
    // condition of the second branch also assigns newest, so newest stays empty in the first two
    // cases.
    auto found = newest_release(engine.releases, platform);
    if (!found)
        problem = found.error().message;
    else if (!(newest = found.value()))
        problem = "no release published for " + platform;
    std::string status;
    // Set only when a newest release exists, and problem is empty exactly then, so the two texts
    // never compete for the one field below.
    std::string second;
    // A missing release outranks the installed state: an installed engine with nothing published
    // for the platform is unavailable, though its installedVersion is still shown.
    if (!newest) {
        status = "unavailable";
    } else if (!installed_version) {
        status = "not-installed";
    } else {
        auto v = parse_version(*installed_version);
        if (!v) {
            // Without a readable version there is no comparison, so the engine counts as outdated
            // and the reason goes into the problem text.
            status = "outdated";
            second = "installed version " + *installed_version + " could not be read (" + v.error().message +
                     "), so it cannot be compared with " + newest->version.text();
        } else {
            // An installed version ahead of the catalogue is current too: 2.1.0 against a
            // published 2.0.0 compares above zero.
            status = version_order(v.value(), newest->version) >= 0 ? "current" : "outdated";
        }
    }
    Json j = Json::object();
    j["id"] = engine.id;
    j["name"] = engine.name;
    j["description"] = engine.description;
    j["licence"] = engine.licence;
    j["sourceUrl"] = engine.source_url;
    // A default Json is null, so latest and installedVersion are always present as keys, while
    // problem is a string that is empty when there is nothing to tell.
    j["latest"] = newest ? release_summary(*newest) : Json();
    j["installedVersion"] = installed_version ? Json(*installed_version) : Json();
    j["status"] = status;
    j["problem"] = problem.empty() ? second : problem;
    return j;
}

Json catalogue_entries(const std::string& url, const std::string& platform, const EngineCatalogue& catalogue,
                       const std::vector<InstalledEngine>& installed) {
    Json view = Json::object();
    view["url"] = url;
    view["platform"] = platform;
    // Set before the loop so that a catalogue without engines gives an empty array, not null. The
    // rows follow the catalogue's order, and an installed engine the catalogue lacks gets no row.
    view["engines"] = Json::array();
    for (const auto& e : catalogue.engines) view["engines"].push_back(catalogue_entry(e, installed, platform));
    return view;
}

Result<Json> engine_catalogue_view(const EngineHost& host) {
    // Read once, so the view names the very address the catalogue came from.
    const std::string url = engine_catalogue_url();
    auto catalogue = fetch_catalogue(url);
    if (!catalogue) return catalogue.error();
    auto scan = scan_installed_engines(host);
    if (!scan) return scan.error();
    return catalogue_entries(url, PLATFORM, catalogue.value(), scan.value());
}

// Reads three nested levels: the list, its releases and their downloads. At each level the record
// is filled in a fresh local, its required keys are checked, and only then is it moved into its
// parent, so no value carries over from one element to the next.
AppReleaseList parse_release_list(std::string_view text) {
    return parse_document<AppReleaseList>(text, [](JsonReader& r) {
        AppReleaseList list;
        auto seen = r.record("struct AppReleaseCatalogue", {"schemaVersion", "releases"}, [&](const std::string& k) {
            if (k == "schemaVersion") {
                list.schema_version = schema(r);
                return;
            }
            r.sequence([&] {
                AppRelease rel;
                auto s = r.record(
                    "struct PublishedAppRelease", {"version", "platform", "downloads"}, [&](const std::string& key) {
                        if (key == "version")
                            rel.version = r.string();
                        else if (key == "platform")
                            rel.platform = r.string();
                        else
                            r.sequence([&] {
                                AppDownload d;
                                auto ds = r.record("struct PublishedAppDownload", {"format", "sizeBytes", "url"},
                                                   [&](const std::string& dk) {
                                                       if (dk == "format")
                                                           d.format = r.string();
                                                       else if (dk == "url")
                                                           d.url = r.string();
                                                       else
                                                           d.size_bytes = count(r, UINT64_MAX, "u64");
                                                   });
                                for (const char* dk : {"format", "sizeBytes", "url"}) r.require(ds, dk);
                                rel.downloads.push_back(std::move(d));
                            });
                    });
                for (const char* key : {"version", "platform", "downloads"}) r.require(s, key);
                list.releases.push_back(std::move(rel));
            });
        });
        for (const char* k : {"schemaVersion", "releases"}) r.require(seen, k);
        return list;
    });
}

Result<AppReleaseList> fetch_release_list(const std::string& url) {
    auto list = fetch_parsed<AppReleaseList>(url, "the release list", parse_release_list);
    // One text serves both older and newer versions here. A failed fetch skips the test and is
    // returned as it is.
    if (list && list.value().schema_version != 1)
        return failed("the release list is schema version " + std::to_string(list.value().schema_version) +
                      "; this app reads version 1.");
    return list;
}

// Fills every key with its value for a missing release first, so the page gets the same shape
// whether or not one was found. A null release is valid input and gives unavailable with no
// downloads.
Json compare_release(const std::string& build_version, const std::string& platform, const std::string& url,
                     const AppRelease* release) {
    Json j = Json::object();
    j["status"] = "unavailable";
    j["installedVersion"] = build_version;
    j["platform"] = platform;
    j["url"] = url;
    j["latestVersion"] = nullptr;
    j["downloads"] = Json::array();
    j["note"] = nullptr;
    if (!release) return j;
    j["latestVersion"] = release->version;
    for (const auto& d : release->downloads) {
        Json dj = Json::object();
        dj["format"] = d.format;
        dj["sizeBytes"] = d.size_bytes;
        // Download addresses are resolved against the list's own address; one that cannot be
        // resolved is kept as published.
        dj["url"] = resolve_url(url, d.url).value_or(d.url);
        j["downloads"].push_back(std::move(dj));
    }
    auto note = [](const std::string& what, const std::string& err) {
        return what + " could not be read (" + err + "), so the two could not be compared";
    };
    auto mine = parse_version(build_version);
    auto theirs = parse_version(release->version);
    // Outdated is the starting point, and only a successful comparison can turn it into current.
    // If either version is unreadable the status stays outdated with a note, and if both are, the
    // note speaks of the build's version alone.
    j["status"] = "outdated";
    if (!mine)
        j["note"] = note("this build's version " + build_version, mine.error().message);
    else if (!theirs)
        j["note"] = note("the published version " + release->version, theirs.error().message);
    else if (version_order(mine.value(), theirs.value()) >= 0)
        j["status"] = "current";
    return j;
}

Result<Json> app_update_status(const std::string& build_version) {
    const std::string url = app_releases_url();
    auto list = fetch_release_list(url);
    if (!list) return list.error();
    const AppRelease* release = nullptr;
    // Takes the first entry for the platform, not the highest version as newest_release does, so
    // the order of the published list matters. The pointer refers into list, which lives until the
    // comparison has copied what it needs.
    for (const auto& r : list.value().releases)
        if (r.platform == PLATFORM) {
            release = &r;
            break;
        }
    return compare_release(build_version, PLATFORM, url, release);
}

}  // namespace br::engine
