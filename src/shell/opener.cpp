#include "opener.hpp"

#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace br::shell {

namespace {

std::string part(CURLU* u, CURLUPart which) {
    char* v = nullptr;
    if (curl_url_get(u, which, &v, 0) != CURLUE_OK || !v) return {};
    std::string s(v);
    curl_free(v);
    return s;
}

bool has_part(CURLU* u, CURLUPart which) {
    char* v = nullptr;
    CURLUcode rc = curl_url_get(u, which, &v, 0);
    if (v) curl_free(v);
    return rc == CURLUE_OK;
}

}  // namespace

bool url_in_scope(const std::string& url, const std::string& vendor_host) {
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = false;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        ok = part(u, CURLUPART_SCHEME) == "https" && part(u, CURLUPART_HOST) == vendor_host &&
             !has_part(u, CURLUPART_USER) && !has_part(u, CURLUPART_PASSWORD) &&
             (!has_part(u, CURLUPART_PORT) || part(u, CURLUPART_PORT) == "443");
    }
    curl_url_cleanup(u);
    return ok;
}

std::string spawn_opener(const std::string& url) {
    std::string prog = "xdg-open";
    std::string arg = url;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return "cannot start " + prog + ": " + std::strerror(rc) + " (os error " + std::to_string(rc) + ")";
    // Reap it in the background: xdg-open hands the address over and exits.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace br::shell
