/*
 * Decides whether an address is in scope and hands addresses to xdg-open. The two steps are
 * separate: neither start function calls url_in_scope(), so a caller that takes addresses from the
 * page checks first, as Bridge::plugin does. Both start functions share start_opener(), and differ
 * in whether they watch for an early exit before the child is left to a background thread.
 */
#include "opener.hpp"

#include "spawn.hpp"

#include <curl/curl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace br::shell {

namespace {

// Copies one part of the parsed address and frees curl's own string. A part that is absent gives
// an empty string, so has_part() is needed to tell whether it was there.
std::string part(CURLU* u, CURLUPart which) {
    char* v = nullptr;
    if (curl_url_get(u, which, &v, 0) != CURLUE_OK || !v) return {};
    std::string s(v);
    curl_free(v);
    return s;
}

// Goes by the return code, because curl reports an absent user, password or port as an error.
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

namespace {

const char* const kOpener = "xdg-open";

// Starts the opener with the address as its one argument; the error text on failure.
std::string start_opener(const std::string& url, Process& process) {
    SpawnOptions options;
    options.argv = {kOpener, url};
    options.search_path = true;
    auto started = spawn(options);
    if (auto* e = std::get_if<SpawnError>(&started))
        return std::string("cannot start ") + kOpener + ": " + e->text() + " (os error " + std::to_string(e->error) +
               ")";
    process = std::move(std::get<Child>(started).process);
    return {};
}

// Reaps it in the background: xdg-open hands the address over and exits.
void reap_later(Process process) {
    // The thread owns the process object, so wait() can block there without holding up the caller,
    // and the ended child does not stay a zombie.
    std::thread([process = std::move(process)]() mutable { process.wait(); }).detach();
}

}  // namespace

std::string spawn_opener(const std::string& url) {
    Process process;
    std::string err = start_opener(url, process);
    if (err.empty()) reap_later(std::move(process));
    return err;
}

std::string open_in_browser(const std::string& url, std::chrono::milliseconds grace) {
    Process process;
    std::string err = start_opener(url, process);
    if (!err.empty()) return err;
    // Through the system call: this glibc's header declares pidfd_open without C linkage.
    UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, process.pid(), 0)));
    // Without a descriptor the exit cannot be watched, and the opener is treated as still running.
    if (exit_fd) {
        pollfd p{exit_fd.get(), POLLIN, 0};
        int ready;
        // The descriptor turns readable when the process ends. A wait cut short by a signal is
        // begun again.
        while ((ready = ::poll(&p, 1, static_cast<int>(grace.count()))) < 0 && errno == EINTR) {
        }
        exit_fd.reset();
        // 1 means the opener has ended; 0 is a timeout and -1 an error, and both go on to the
        // background wait.
        if (ready == 1) {
            // A status that cannot be read counts as 0, a success. Death by a signal is reported
            // as the shell does it: signal 9 gives 128 + 9 = 137.
            int status = process.wait().value_or(0);
            int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (code != 0)
                return std::string(kOpener) + " could not open the default browser (code " + std::to_string(code) + ")";
            return {};
        }
    }
    // Still running (some openers wait for the browser): the sign-in goes on.
    reap_later(std::move(process));
    return {};
}

}  // namespace br::shell
