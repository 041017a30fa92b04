// Which account the database server runs as, and from which copy of the
// runtime. PostgreSQL refuses to run as root, so a host running as root
// (containers, CI) hands the server to an unprivileged system account,
// which must also be able to read the runtime's files.
#include "pg_cluster.hpp"
#include "logging.hpp"

#include "spawn.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>

#ifndef BR_PG_RUNTIME_DIR
#define BR_PG_RUNTIME_DIR ""
#endif
#ifndef BR_PG_RUNTIME_FROM_EXE
#define BR_PG_RUNTIME_FROM_EXE ""
#endif
#ifndef BR_CLUSTER_TEMPLATE_DIR
#define BR_CLUSTER_TEMPLATE_DIR ""
#endif
#ifndef BR_CLUSTER_TEMPLATE_FROM_EXE
#define BR_CLUSTER_TEMPLATE_FROM_EXE ""
#endif

namespace br {

namespace fs = std::filesystem;

namespace {

const char* const kTarget = "brindlemar_desktop_lib::store";
const char* const kAccount = "brindlemar-store";

std::optional<ServerIdentity> lookup(const std::string& name) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    if (found->pw_uid == 0) return std::nullopt;
    ServerIdentity id;
    id.uid = found->pw_uid;
    id.gid = found->pw_gid;
    id.user = found->pw_name;
    return id;
}

// Runs a program to its end with no shell between; true when it exited 0.
bool exits_zero(const SpawnOptions& options) {
    auto started = spawn(options);
    auto* child = std::get_if<Child>(&started);
    if (!child) return false;
    auto status = child->process.wait();
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

bool run_quietly(const std::vector<std::string>& argv) {
    SpawnOptions options;
    options.argv = argv;
    options.in = options.out = options.err = ChildStream::null();
    return exits_zero(options);
}

// True when `id` may access every path with its mode, checked by test(1)
// run as the account.
bool account_can(const ServerIdentity& id, const std::vector<std::pair<fs::path, int>>& checks) {
    SpawnOptions options;
    options.argv = {"/usr/bin/test"};
    for (auto& [path, mode] : checks) {
        const std::string absolute = fs::absolute(path).string();
        for (auto [bit, flag] :
             {std::pair{F_OK, "-e"}, std::pair{R_OK, "-r"}, std::pair{W_OK, "-w"}, std::pair{X_OK, "-x"}}) {
            if (bit == F_OK ? mode != F_OK : !(mode & bit)) continue;
            if (options.argv.size() > 1) options.argv.emplace_back("-a");
            options.argv.insert(options.argv.end(), {flag, absolute});
        }
    }
    options.account = SpawnAccount{id.uid, id.gid};
    return exits_zero(options);
}

bool runtime_readable(const ServerIdentity& id, const fs::path& runtime) {
    return account_can(id, {{runtime / "bin" / "postgres", X_OK},
                            {runtime / "bin" / "initdb", X_OK},
                            {runtime / "lib", R_OK | X_OK},
                            {runtime / "share" / "postgresql" / "postgres.bki", R_OK}});
}

// Makes every entry readable (and folders and programs enterable) by all.
void open_up(const fs::path& root) {
    auto widen = [](const fs::path& p) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
        mode_t m = st.st_mode | S_IRUSR | S_IRGRP | S_IROTH;
        if (S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR)) m |= S_IXUSR | S_IXGRP | S_IXOTH;
        chmod(p.c_str(), m & 07777);
    };
    widen(root);
    for (auto& e : fs::recursive_directory_iterator(root)) widen(e.path());
}

// A copy of the runtime outside any private folder, made once and reused.
Result<fs::path> readable_copy(const fs::path& runtime) {
    std::size_t tag = std::hash<std::string>{}(fs::weakly_canonical(runtime).string());
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016zx", tag);
    for (const fs::path& base :
         {fs::path("/var/lib/brindlemar-store"), fs::temp_directory_path() / "brindlemar-store"}) {
        std::error_code ec;
        fs::create_directories(base, ec);
        if (ec) continue;
        chmod(base.c_str(), 0755);
        fs::path dest = base / (std::string("pg-runtime-") + hex);
        if (fs::exists(dest / ".complete")) return dest;
        fs::path tmp = base / (std::string("pg-runtime-") + hex + ".tmp-" + std::to_string(getpid()));
        fs::remove_all(tmp, ec);
        fs::copy(runtime, tmp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) {
            fs::remove_all(tmp, ec);
            continue;
        }
        open_up(tmp);
        std::ofstream(tmp / ".complete") << runtime.string() << "\n";
        chmod((tmp / ".complete").c_str(), 0644);
        if (::rename(tmp.c_str(), dest.c_str()) != 0) fs::remove_all(tmp, ec);  // another process won the race
        if (fs::exists(dest / ".complete")) {
            log_info(kTarget, "local store: copied the database runtime to " + dest.string() +
                                  " so that the account running the server can read it");
            return dest;
        }
    }
    return Error{ErrorCode::Failed, "cannot copy the database runtime to a place the server's account can read"};
}

Result<ServerIdentity> root_identity() {
    auto id = lookup(kAccount);
    if (!id) {
        for (const char* tool : {"/usr/sbin/useradd", "/sbin/useradd"})
            if (access(tool, X_OK) == 0 &&
                run_quietly({tool, "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                             "--shell", "/usr/sbin/nologin", "--comment", "Brindlemar local store", kAccount}))
                break;
        id = lookup(kAccount);
    }
    if (!id) id = lookup("nobody");
    if (!id)
        return Error{ErrorCode::Failed,
                     "the host runs as root and there is no unprivileged account to run the database server as"};
    fs::path runtime = pg_runtime_dir();
    // Each check runs a program as the account, which costs a process start
    // on the way to the store: the copy is checked again only once it is made.
    if (!runtime_readable(*id, runtime)) {
        auto copy = readable_copy(runtime);
        if (!copy) return copy.error();
        runtime = std::move(copy).value();
        if (!runtime_readable(*id, runtime))
            return Error{ErrorCode::Failed,
                         "the account " + id->user + " cannot read the database runtime at " + runtime.string()};
    }
    id->runtime = runtime;
    return *id;
}

}  // namespace

fs::path pg_runtime_dir() {
    const char* env = std::getenv("BR_PG_RUNTIME");
    if (env && *env) return env;
    // An installed host finds the runtime at a fixed place beside its own
    // executable, wherever the tree was installed; a host in the build tree
    // uses the copy the build set up.
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && *BR_PG_RUNTIME_FROM_EXE) {
        fs::path installed = (exe.parent_path() / BR_PG_RUNTIME_FROM_EXE).lexically_normal();
        if (access((installed / "bin" / "postgres").c_str(), X_OK) == 0) return installed;
    }
    return BR_PG_RUNTIME_DIR;
}

fs::path cluster_template_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && *BR_CLUSTER_TEMPLATE_FROM_EXE) {
        fs::path installed = (exe.parent_path() / BR_CLUSTER_TEMPLATE_FROM_EXE).lexically_normal();
        if (fs::exists(installed / "template.key", ec)) return installed;
    }
    return BR_CLUSTER_TEMPLATE_DIR;
}

Result<ServerIdentity> server_identity() {
    if (geteuid() != 0) {
        ServerIdentity id;
        id.uid = geteuid();
        id.gid = getegid();
        struct passwd pw {};
        struct passwd* found = nullptr;
        std::vector<char> buf(16384);
        if (getpwuid_r(id.uid, &pw, buf.data(), buf.size(), &found) == 0 && found)
            id.user = found->pw_name;
        else
            id.user = std::to_string(id.uid);
        id.runtime = pg_runtime_dir();
        return id;
    }
    // The account and the copy are settled once per process.
    static std::mutex mutex;
    static std::optional<ServerIdentity> settled;
    std::lock_guard lock(mutex);
    if (!settled) {
        auto found = root_identity();
        if (!found) return found.error();
        settled = std::move(found).value();
    }
    return *settled;
}

bool server_account_can(const ServerIdentity& id, const fs::path& path, int mode) {
    if (geteuid() != 0) return access(path.c_str(), mode) == 0;
    return account_can(id, {{path, mode}});
}

}  // namespace br
