/*
 * Streams one release over HTTP into a file, hashing and reporting progress on the way. The
 * response callback opens the file once the status is known, the chunk callback limits, hashes and
 * writes each piece, and both share the descriptor and counters of the enclosing call. When the
 * send ends, its outcome decides the error text and whether the partial file is removed. The
 * digest is returned but not compared with the release's, so an empty error means only that the
 * transfer finished.
 */
#include "download.hpp"

#include "text.hpp"
#include "engines_folder.hpp"
#include "fetch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace br::engine {

namespace fs = std::filesystem;

Download download(const CatalogueRelease& release, const fs::path& archive, const std::string& id,
                  const std::string& version, const ProgressSink& progress) {
    Download out;
    auto emit = [&](const char* phase, std::uint64_t done, std::optional<std::uint64_t> total) {
        if (!progress) return;
        Json p = Json::object();
        p["engineId"] = id;
        p["version"] = version;
        p["phase"] = phase;
        p["done"] = done;
        p["total"] = total ? Json(*total) : Json();
        progress(p);
    };
    Sha256 sha;
    int fd = -1;
    // total starts as the catalogue's size and serves progress reports only; the limit on what is
    // accepted uses release.size_bytes.
    std::uint64_t total = release.size_bytes, received = 0, last = 0;
    std::optional<std::string> create_error;
    HttpRequest get = published_get(release.url);
    get.deadline = transfer_bounds().download_deadline;
    get.on_response = [&](long status, std::optional<std::uint64_t> length) {
        // Refusing here, before the file is opened, means an HTTP error leaves an existing archive
        // untouched.
        if (status < 200 || status > 299) return false;
        if (length) total = *length;
        fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            create_error = "cannot create " + archive.string() + ": " + std::strerror(errno);
            return false;
        }
        emit("download", 0, total);
        return true;
    };
    get.on_chunk = [&](std::string_view chunk) -> std::optional<std::string> {
        // Bytes past the size the catalogue declares cannot match its digest:
        // the download stops there rather than at the server's whim.
        if (chunk.size() > release.size_bytes - received)
            return "the download failed after " + std::to_string(received) + " bytes: the server sent more than the " +
                   std::to_string(release.size_bytes) + " bytes the catalogue declares";
        sha.update(chunk);
        const char* data = chunk.data();
        std::size_t left = chunk.size();
        // write may take only part of the chunk, so the loop goes on from where it stopped, and an
        // interrupted call is tried again.
        while (left) {
            ssize_t n = ::write(fd, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return "cannot write the downloaded archive: " + std::string(std::strerror(errno));
            data += n;
            left -= std::size_t(n);
        }
        received += chunk.size();
        // Reports at most once per step, so small chunks do not flood the sink.
        if (received - last >= INSTALL_PROGRESS_STEP) {
            last = received;
            emit("download", received, total);
        }
        return std::nullopt;
    };
    HttpResult r = HttpClient::shared().send(get);
    auto close_file = [&] {
        if (fd >= 0) ::close(fd);
        fd = -1;
    };
    switch (r.outcome) {
        case HttpOutcome::Done: break;
        case HttpOutcome::Unreached: out.error = "cannot reach " + release.url + ": " + r.error; return out;
        case HttpOutcome::Stopped:
            close_file();
            // Both refusals in on_response arrive as Stopped; create_error tells a file that could
            // not be opened from a bad status.
            if (create_error) {
                out.error = *create_error;
            } else {
                out.error = release.url + " answered HTTP " + status_text(r.status);
            }
            return out;
        case HttpOutcome::Refused:
            close_file();
            remove_file_logged(archive);
            out.error = r.error;
            return out;
        case HttpOutcome::BodyFailed:
            close_file();
            remove_file_logged(archive);
            out.error = "the download failed after " + std::to_string(received) + " bytes: " + r.error;
            return out;
    }
    // Repeats the final count, which the step test above may have left unreported.
    emit("download", received, total);
    out.digest = hex_lower(sha.digest());
    close_file();
    emit("verify", 0, std::nullopt);
    return out;
}

}  // namespace br::engine
