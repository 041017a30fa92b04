// The database server as a child process: the cluster is created on first
// use, as a copy of a template made beforehand or else by initdb, the server listens only on a Unix socket in a private
// folder, and it is started with a parent-death signal so that it never
// outlives the host, whatever way the host ends.
#include "pg_cluster.hpp"
#include "logging.hpp"

#include "spawn.hpp"
#include "text.hpp"

#include <elf.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace br {

namespace fs = std::filesystem;

std::atomic<long> PgCluster::statements_sent{0};

namespace {

const char* const kDbUser = "brindlemar";
const char* const kPort = "5432";
// Linux keeps at most 107 bytes of a socket's path.
const std::size_t kMaxSocketPath = 107;

std::string errno_text(int err) { return std::strerror(err); }

std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string read_tail(const fs::path& file, std::size_t bytes = 2000) {
    std::string s = file_text(file);
    if (s.size() > bytes) s = s.substr(s.size() - bytes);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A child run as the server's account, with a clean environment, its output
// in `log_fd`, and a signal sent to it when the thread that started it ends.
std::variant<Child, SpawnError> spawn_as(const ServerIdentity& id, const std::vector<std::string>& argv, int log_fd,
                                         int death_signal) {
    SpawnOptions options;
    options.argv = argv;
    options.env =
        std::vector<std::string>{"PATH=/usr/bin:/bin", "TZ=UTC", "LC_ALL=C", "PGTZ=UTC",
                                 "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=" + std::to_string(kMallocMmapThreshold) +
                                     ":glibc.malloc.trim_threshold=" + std::to_string(kMallocTrimThreshold)};
    options.in = ChildStream::null();
    options.out = options.err = ChildStream::use(log_fd);
    options.close_other_fds = true;
    options.new_session = true;
    if (geteuid() == 0) options.account = SpawnAccount{id.uid, id.gid};
    options.parent_death_signal = death_signal;
    return spawn(options);
}

// The started child, or nothing when the program never ran: the host could
// not start a child at all (the error `cannot_start` and the errno text), or
// the child failed before the program (told as the program's own end).
Result<std::optional<Process>> started_child(std::variant<Child, SpawnError> started, const std::string& cannot_start) {
    if (auto* child = std::get_if<Child>(&started)) return std::optional<Process>(std::move(child->process));
    const auto& error = std::get<SpawnError>(started);
    if (error.stage == SpawnStage::Setup) return Error{ErrorCode::Failed, cannot_start + ": " + error.text()};
    return std::optional<Process>();
}

Status own(const fs::path& p, const ServerIdentity& id) {
    if (geteuid() == 0 && ::chown(p.c_str(), id.uid, id.gid) != 0)
        return Error{ErrorCode::Failed,
                     "cannot hand " + p.string() + " to the account " + id.user + ": " + errno_text(errno)};
    return {};
}

Status make_private_dir(const fs::path& p, const ServerIdentity& id) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) return Error{ErrorCode::Failed, "cannot create " + p.string() + ": " + ec.message()};
    if (::chmod(p.c_str(), 0700) != 0)
        return Error{ErrorCode::Failed, "cannot restrict " + p.string() + ": " + errno_text(errno)};
    return own(p, id);
}

Status write_owned(const fs::path& p, const std::string& text, const ServerIdentity& id) {
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return Error{ErrorCode::Failed, "cannot write " + p.string()};
    }
    ::chmod(p.c_str(), 0600);
    return own(p, id);
}

std::string host_user() {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) return found->pw_name;
    return std::to_string(geteuid());
}

// initdb's options beside the data folder. The files it writes reach the
// disk afterwards, through one syncfs(2) of their file system instead of an
// fsync of each of its thousand files, which took most of initdb's time on a
// busy disk.
const std::vector<std::string>& initdb_options() {
    static const std::vector<std::string> options = {"-U",
                                                     kDbUser,
                                                     "-E",
                                                     "UTF8",
                                                     "--locale-provider=builtin",
                                                     "--locale=C.UTF-8",
                                                     "--auth-local=peer",
                                                     "--auth-host=reject"};
    return options;
}

// Files of a cluster that are never copied: the access rules, written for
// each cluster, and what a server leaves about its own last run.
bool kept_out_of_copies(const fs::path& relative) {
    static const fs::path names[] = {"pg_hba.conf", "pg_ident.conf", "postmaster.opts", "postmaster.pid"};
    return std::find(std::begin(names), std::end(names), relative) != std::end(names);
}

Status copy_file_to(const fs::path& from, const fs::path& to, const ServerIdentity& id) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec)
        return Error{ErrorCode::Failed, "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message()};
    if (::chmod(to.c_str(), 0600) != 0)
        return Error{ErrorCode::Failed, "cannot copy " + to.string() + ": " + errno_text(errno)};
    if (geteuid() == 0 && ::chown(to.c_str(), id.uid, id.gid) != 0)
        return Error{ErrorCode::Failed,
                     "cannot hand " + to.string() + " to the account " + id.user + ": " + errno_text(errno)};
    return {};
}

// Copies the cluster in `from` to the new folder `to`, each folder private
// (0700) and each file (0600) to the server's account, as initdb would have
// left them.
Status copy_cluster_files(const fs::path& from, const fs::path& to, const ServerIdentity& id) {
    if (::mkdir(to.c_str(), 0700) != 0)
        return Error{ErrorCode::Failed, "cannot create " + to.string() + ": " + errno_text(errno)};
    if (auto made = make_private_dir(to, id); !made) return made;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(from);
        if (kept_out_of_copies(relative)) continue;
        const fs::path dest = to / relative;
        const auto type = it->symlink_status(ec).type();
        if (ec) break;
        if (type == fs::file_type::directory) {
            if (::mkdir(dest.c_str(), 0700) != 0)
                return Error{ErrorCode::Failed, "cannot create " + dest.string() + ": " + errno_text(errno)};
            if (auto made = make_private_dir(dest, id); !made) return made;
        } else if (type == fs::file_type::regular) {
            if (auto copied = copy_file_to(it->path(), dest, id); !copied) return copied;
        } else {
            return Error{ErrorCode::Failed, "cannot copy " + it->path().string() + ": not a file or a folder"};
        }
    }
    if (ec) return Error{ErrorCode::Failed, "cannot read " + from.string() + ": " + ec.message()};
    return {};
}

// The GNU build id of the ELF program `file`, as hexadecimal digits; empty
// when it has none or is no 64-bit ELF file of this machine's byte order.
std::string elf_build_id(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    auto read_at = [&](std::uint64_t at, void* to, std::size_t n) {
        in.seekg(static_cast<std::streamoff>(at));
        return static_cast<bool>(in.read(static_cast<char*>(to), static_cast<std::streamsize>(n)));
    };
    Elf64_Ehdr eh{};
    if (!read_at(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof(Elf64_Phdr))
        return {};
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph{};
        if (!read_at(eh.e_phoff + i * sizeof ph, &ph, sizeof ph)) return {};
        if (ph.p_type != PT_NOTE || ph.p_filesz > (1u << 16)) continue;
        std::string notes(ph.p_filesz, '\0');
        if (!read_at(ph.p_offset, notes.data(), notes.size())) return {};
        auto align = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
        for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
            Elf64_Nhdr nh{};
            std::memcpy(&nh, notes.data() + at, sizeof nh);
            const std::size_t name_at = at + sizeof nh, desc_at = name_at + align(nh.n_namesz);
            if (desc_at + nh.n_descsz > notes.size()) break;
            if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 &&
                notes.compare(name_at, 4, std::string("GNU\0", 4)) == 0)
                return hex_lower(std::string_view(notes.data() + desc_at, nh.n_descsz));
            at = desc_at + align(nh.n_descsz);
        }
    }
    return {};
}

// What `from`'s template.key says: the key it was made under, then the
// mark of that making. Empty when it holds no whole template.
std::string template_key_file(const ClusterTemplate& from) {
    std::error_code ec;
    if (!fs::is_regular_file(from.folder / "pgdata" / "PG_VERSION", ec)) return {};
    return file_text(from.folder / "template.key");
}

// Writes to the disk what `flush` flushes of the open folder `folder`:
// syncfs(2) for all of its file system, fsync(2) for its own entries.
Status flush_folder(const fs::path& folder, int (*flush)(int)) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || flush(fd) != 0) {
        std::string why = errno_text(errno);
        if (fd >= 0) ::close(fd);
        return Error{ErrorCode::Failed, "cannot write " + folder.string() + " to the disk: " + why};
    }
    ::close(fd);
    return {};
}

Status run_initdb(const fs::path& folder, const fs::path& tmp, const ServerIdentity& id) {
    fs::path log = folder / "initdb.log";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Error{ErrorCode::Failed, "cannot write " + log.string() + ": " + errno_text(errno)};
    if (auto owned = own(log, id); !owned) {
        ::close(fd);
        return owned;
    }
    // initdb creates the data folder itself; the account must own its parent.
    std::vector<std::string> argv = {(id.runtime / "bin" / "initdb").string(), "-D", tmp.string()};
    argv.insert(argv.end(), initdb_options().begin(), initdb_options().end());
    argv.emplace_back("--no-sync");
    auto started = spawn_as(id, argv, fd, SIGKILL);
    ::close(fd);
    auto initdb = started_child(std::move(started), "cannot start initdb");
    if (!initdb) return initdb.error();
    int status = initdb.value() ? initdb.value()->wait().value_or(-1) : -1;
    std::error_code ec;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fs::remove_all(tmp, ec);
        return Error{ErrorCode::Failed, "initdb failed: " + read_tail(log)};
    }
    fs::remove(log, ec);
    return {};
}

// Makes a new cluster in `folder`/pgdata: a copy of `from` when it fits,
// else initdb's; true when it is the copy. It is made beside its place and
// moved there only once all of it is on the disk, so that a start cut short
// leaves no half cluster where the next start would take it for whole.
Result<bool> init_cluster(const fs::path& folder, const ServerIdentity& id,
                          const std::optional<ClusterTemplate>& from) {
    fs::path data = folder / "pgdata";
    fs::path tmp = folder / "pgdata.tmp";
    std::error_code ec;
    fs::remove_all(tmp, ec);  // left by a start that was cut short
    bool copied = false;
    std::string key;
    const std::string key_file = from ? template_key_file(*from) : std::string();
    if (std::istringstream(key_file) >> key && key == cluster_template_key(id.runtime, from->contents)) {
        auto made = copy_cluster_files(from->folder / "pgdata", tmp, id);
        // A template made again while it was copied may have given part of
        // the copy: its mark has changed.
        if (made && template_key_file(*from) != key_file)
            made = Error{ErrorCode::Failed, "it was made again while it was copied"};
        if (made) {
            copied = true;
        } else {
            log_warn("brindlemar_desktop_lib::store", "local store: the cluster template could not be used (" +
                                                          made.error().message + "); initdb creates the cluster");
            fs::remove_all(tmp, ec);
        }
    }
    if (!copied) {
        if (auto made = run_initdb(folder, tmp, id); !made) return made.error();
    }
    // Peer authentication over the private socket, for the server's account
    // and the host's own (they differ when the host runs as root).
    std::string ident = "store " + id.user + " " + kDbUser + "\n";
    if (host_user() != id.user) ident += "store " + host_user() + " " + kDbUser + "\n";
    if (auto written = write_owned(tmp / "pg_ident.conf", ident, id); !written) return written.error();
    if (auto written = write_owned(tmp / "pg_hba.conf", std::string("local all ") + kDbUser + " peer map=store\n", id);
        !written)
        return written.error();
    if (auto synced = flush_folder(tmp, ::syncfs); !synced) return synced.error();
    if (::rename(tmp.c_str(), data.c_str()) != 0)
        return Error{ErrorCode::Failed, "cannot move the new cluster into place: " + errno_text(errno)};
    // The move itself reaches the disk too.
    if (auto synced = flush_folder(folder, ::fsync); !synced) return synced.error();
    return copied;
}

// Where and as whom the host connects: the private socket, the cluster's
// one user, the default database unless another is named.
struct ConnectionParams {
    explicit ConnectionParams(const fs::path& socket_dir, std::string database = "postgres")
        : host(socket_dir.string()), dbname(std::move(database)) {}
    ConnectionParams(const ConnectionParams&) = delete;
    ConnectionParams& operator=(const ConnectionParams&) = delete;
    std::string host;
    std::string dbname;
    const char* keys[6] = {"host", "port", "dbname", "user", "connect_timeout", nullptr};
    const char* values[6] = {host.c_str(), kPort, dbname.c_str(), kDbUser, "10", nullptr};
};

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string result_error(PGresult* res, PGconn* conn) {
    if (res) {
        const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
        if (primary && *primary) return primary;
        std::string m = trimmed(PQresultErrorMessage(res));
        if (!m.empty()) return m;
    }
    return trimmed(PQerrorMessage(conn));
}

// PostgreSQL type oids the rows are converted by.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701, kNumeric = 1700;

Json cell(PGresult* res, int row, int col) {
    if (PQgetisnull(res, row, col)) return nullptr;
    const char* v = PQgetvalue(res, row, col);
    switch (PQftype(res, col)) {
        case kBool: return v[0] == 't';
        case kInt2:
        case kInt4:
        case kInt8:
        case kOid:
        case kFloat4:
        case kFloat8:
        case kNumeric: {
            Json parsed = Json::parse(v, nullptr, false);
            if (!parsed.is_discarded()) return parsed;
            return std::string(v);  // NaN, Infinity
        }
        default: return std::string(v);  // text, and json/jsonb as their JSON text
    }
}

}  // namespace

// The eighth line is "ready" once startup has finished; a file left by an
// earlier server names another process. Reading it costs next to nothing,
// where every early connection attempt makes the server fork a backend only
// to refuse it while it is still starting.
ServerWord server_says_ready(const fs::path& data, pid_t pid) {
    const fs::path file = data / "postmaster.pid";
    std::ifstream in(file);
    if (!in) {
        std::error_code ec;
        return fs::exists(file, ec) || (ec && ec != std::errc::no_such_file_or_directory) ? ServerWord::Unreadable
                                                                                          : ServerWord::NotYet;
    }
    std::string line;
    int n = 1;
    for (; std::getline(in, line); ++n) {
        if (n == 1 && line != std::to_string(pid)) return ServerWord::NotYet;
        if (n == 8) return line.rfind("ready", 0) == 0 ? ServerWord::Ready : ServerWord::NotYet;
    }
    // Nothing read: a file still empty, or a folder in its place, which
    // opens but never reads.
    std::error_code ec;
    return n == 1 && !fs::is_regular_file(file, ec) ? ServerWord::Unreadable : ServerWord::NotYet;
}

namespace {

// The lines of the cluster's postmaster.pid, empty when there is none.
std::vector<std::string> lock_file_lines(const fs::path& data) {
    std::ifstream in(data / "postmaster.pid");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The process named by the first line of the cluster's postmaster.pid, when
// it still runs as `postgres` with `-D data`: a pid of the file reused by
// another program does not count.
pid_t leftover_server(const std::vector<std::string>& lines, const fs::path& data, const fs::path& postgres) {
    long pid = lines.empty() ? 0 : std::atol(lines[0].c_str());
    if (pid <= 0) return 0;
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> argv;
    for (std::string arg; std::getline(cmdline, arg, '\0');) argv.push_back(arg);
    if (argv.empty() || argv[0] != postgres.string()) return 0;
    for (std::size_t i = 1; i + 1 < argv.size(); ++i)
        if (argv[i] == "-D" && argv[i + 1] == data.string()) return static_cast<pid_t>(pid);
    return 0;
}

// Whether processes of an ended server still use its shared memory: the
// segment the seventh line names (key and id), while it exists with that
// key and has processes attached. The server's children end by themselves
// once they notice it has gone; a new server must wait for them.
bool shared_memory_in_use(const std::vector<std::string>& lines) {
    if (lines.size() < 7) return false;
    std::istringstream in(lines[6]);
    unsigned long key = 0, id = 0;
    if (!(in >> key >> id)) return false;
    struct shmid_ds ds {};
    if (shmctl(static_cast<int>(id), IPC_STAT, &ds) != 0) return false;
    return static_cast<unsigned long>(static_cast<key_t>(ds.shm_perm.__key)) == key && ds.shm_nattch > 0;
}

bool leftover_runs(const fs::path& data, const fs::path& postgres) {
    auto lines = lock_file_lines(data);
    return leftover_server(lines, data, postgres) != 0 || shared_memory_in_use(lines);
}

}  // namespace

bool wait_for_leftover_server(const fs::path& data, const fs::path& postgres,
                              std::chrono::steady_clock::time_point deadline, Clock& clock) {
    while (leftover_runs(data, postgres)) {
        if (clock.now() >= deadline) return false;
        clock.sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string cluster_template_key(const fs::path& runtime, std::string_view contents) {
    Sha256 sha;
    // A runtime of another version or build is another server program, and
    // reads its catalog from another postgres.bki. The program counts by its
    // build id, which a package's stripping keeps, and only when it has none
    // by all its bytes.
    const fs::path postgres = runtime / "bin" / "postgres";
    const std::string id = elf_build_id(postgres);
    sha.update(id.empty() ? file_text(postgres) : "build-id " + id);
    sha.update(std::string_view("\0", 1));
    sha.update(file_text(runtime / "share" / "postgresql" / "postgres.bki"));
    sha.update(std::string_view("\0", 1));
    for (const auto& option : initdb_options()) {
        sha.update(option);
        sha.update(std::string_view("\0", 1));
    }
    sha.update(contents);
    return hex_lower(sha.digest());
}

Status write_cluster_template(const fs::path& pgdata, const fs::path& dest, const std::string& key) {
    ServerIdentity self;
    self.uid = geteuid();
    self.gid = getegid();
    fs::path tmp = dest;
    tmp += ".tmp";
    std::error_code ec;
    fs::remove_all(tmp, ec);
    fs::create_directories(tmp, ec);
    if (ec) return Error{ErrorCode::Failed, "cannot create " + tmp.string() + ": " + ec.message()};
    if (auto copied = copy_cluster_files(pgdata, tmp / "pgdata", self); !copied) return copied;
    {
        std::ofstream out(tmp / "template.key", std::ios::binary | std::ios::trunc);
        std::random_device random;
        out << key << "\n" << std::hex << random() << random() << getpid() << "\n";
        if (!out) return Error{ErrorCode::Failed, "cannot write " + (tmp / "template.key").string()};
    }
    // The template it replaces is moved aside whole, never emptied in place:
    // a store copying it meanwhile finds its paths gone or the new one's
    // mark, and throws its copy away.
    fs::path old = dest;
    old += ".old";
    fs::remove_all(old, ec);
    if (fs::exists(dest, ec) && ::rename(dest.c_str(), old.c_str()) != 0)
        return Error{ErrorCode::Failed, "cannot move " + dest.string() + " aside: " + errno_text(errno)};
    if (::rename(tmp.c_str(), dest.c_str()) != 0)
        return Error{ErrorCode::Failed, "cannot move the template to " + dest.string() + ": " + errno_text(errno)};
    fs::remove_all(old, ec);
    return {};
}

Result<std::unique_ptr<PgCluster>> PgCluster::open(const fs::path& folder, Clock& clock,
                                                   const std::optional<ClusterTemplate>& from) {
    std::unique_ptr<PgCluster> c(new PgCluster());
    c->m_clock = &clock;
    c->m_folder = folder;
    auto identity = server_identity();
    if (!identity) return identity.error();
    c->m_identity = std::move(identity).value();
    const ServerIdentity& id = c->m_identity;

    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
        return Error{ErrorCode::Failed, folder.string() + " exists and is not a folder"};
    if (auto made = make_private_dir(folder, id); !made) return made.error();
    if (!server_account_can(id, folder, R_OK | W_OK | X_OK))
        return Error{ErrorCode::Failed, "the account " + id.user + " that runs the database server cannot reach " +
                                            folder.string() + "; choose an app directory outside private folders"};

    fs::path data = folder / "pgdata";
    if (!fs::exists(data / "PG_VERSION")) {
        auto made = init_cluster(folder, id, from);
        if (!made) return made.error();
        c->m_from_template = made.value();
        c->m_created = !made.value();
    }
    {
        std::ifstream v(data / "PG_VERSION");
        std::string version;
        v >> version;
        if (version != "17")
            return Error{ErrorCode::Failed, "the cluster in " + data.string() + " is of PostgreSQL " +
                                                (version.empty() ? std::string("unknown") : version) + ", not 17"};
    }

    // The socket's folder: private, beside the cluster, or a short private
    // folder elsewhere when that path would be too long for a socket.
    c->m_socket_dir = folder / "run";
    if ((c->m_socket_dir / (std::string(".s.PGSQL.") + kPort)).string().size() > kMaxSocketPath) {
        const char* rt = geteuid() == 0 ? nullptr : std::getenv("XDG_RUNTIME_DIR");
        fs::path base = rt && *rt && std::strlen(rt) < 60 ? fs::path(rt) : fs::path("/tmp");
        std::string tmpl = (base / "brstore-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            return Error{ErrorCode::Failed, "cannot create a folder for the server's socket: " + errno_text(errno)};
        c->m_socket_dir = tmpl;
        c->m_own_socket_dir = true;
        if (auto owned = own(c->m_socket_dir, id); !owned) return owned.error();
    } else {
        if (auto made = make_private_dir(c->m_socket_dir, id); !made) return made.error();
    }

    if (auto started = c->start_server(); !started) return started.error();
    std::string why;
    if (!c->connect(why)) {
        c->close_quietly();
        return Error{ErrorCode::Failed, "cannot connect to the database server: " + why};
    }
    return c;
}

Result<std::unique_ptr<PgCluster>> PgCluster::attach(const fs::path& socket_dir, const std::string& database) {
    std::unique_ptr<PgCluster> c(new PgCluster());
    c->m_socket_dir = socket_dir;
    c->m_database = database;
    c->m_attached = true;
    std::string why;
    if (!c->connect(why)) return Error{ErrorCode::Failed, "cannot connect to the database " + database + ": " + why};
    return c;
}

Status PgCluster::start_server() {
    const ServerIdentity& id = m_identity;
    const fs::path data = m_folder / "pgdata";
    // A host that was killed leaves its server to stop by itself: the death
    // signal asks it to quit at once, which on a busy machine can take a
    // while, and a server that died leaves its children to notice. A server
    // started meanwhile would find the folder locked and give up. Only one
    // host holds the app directory, so a server still running on this
    // cluster is such a leftover.
    fs::path postgres = id.runtime / "bin" / "postgres";
    if (wait_for_leftover_server(data, postgres, m_clock->now() + std::chrono::seconds(30), *m_clock)) {
        // With none of its processes left, a lock file is stale however it
        // came to stay (a power loss, a server killed): the server would
        // refuse to start while the pid it names belongs to anyone alive.
        std::error_code ec;
        if (fs::remove(data / "postmaster.pid", ec))
            log_info("brindlemar_desktop_lib::store",
                     "local store: removed the lock file of a database server that no longer runs");
    }

    // The log of the first start of this run replaces the last run's; a
    // restart adds to it, so that the reason of the end stays readable.
    fs::path log = m_folder / "server.log";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (m_started_once ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) return Error{ErrorCode::Failed, "cannot write " + log.string() + ": " + errno_text(errno)};
    if (auto owned = own(log, id); !owned) {
        ::close(fd);
        return owned;
    }
    m_started_once = true;
    // SIGQUIT is the server's immediate shutdown: it takes its own children down with it.
    auto started = spawn_as(
        id,
        {postgres.string(), "-D", data.string(), "-k", m_socket_dir.string(), "-p", kPort, "-c",
         "listen_addresses=", "-c", "unix_socket_permissions=0700", "-c", "TimeZone=UTC", "-c", "log_timezone=UTC",
         // A small private cluster with one client: few connection slots and
         // buffers, and no logical replication launcher or other background
         // workers, which the store never uses (autovacuum stays on).
         "-c", "max_connections=10", "-c", "shared_buffers=16MB", "-c", "max_logical_replication_workers=0", "-c",
         "max_worker_processes=0",
         // A commit still waits until its WAL is on disk. A long save writes
         // megabytes of it, and the WAL writer, waking every 10 ms instead of
         // every 200, flushes most of them while the save still runs, so the
         // commit waits for the last part only; idle, it sleeps 25 times as long.
         "-c", "wal_writer_delay=10ms"},
        fd, SIGQUIT);
    ::close(fd);
    auto server = started_child(std::move(started), "cannot start the database server");
    if (!server) return server.error();
    if (!server.value())
        return Error{ErrorCode::Failed, "the database server stopped while starting: " + read_tail(log)};
    m_server = std::move(*server.value());

    auto deadline = m_clock->now() + std::chrono::seconds(60);
    // The file is read every 2 ms. Only when it is there and cannot be read
    // is the server pinged now and then instead: a ping is a connection of
    // its own, which a starting server forks a backend for, and which beside
    // the real connection made next is a second one paid on the way to the
    // store.
    ConnectionParams params(m_socket_dir);
    for (int round = 1;; ++round) {
        const ServerWord word = server_says_ready(data, m_server.pid());
        if (word == ServerWord::Ready) break;
        if (word == ServerWord::Unreadable && round % 50 == 0 &&
            PQpingParams(params.keys, params.values, 0) == PQPING_OK)
            break;
        if (m_server.try_wait()) {
            m_server = Process();
            return Error{ErrorCode::Failed, "the database server stopped while starting: " + read_tail(log)};
        }
        if (m_clock->now() > deadline) {
            m_server.signal(SIGQUIT);
            m_server.wait();
            m_server = Process();
            return Error{ErrorCode::Failed, "the database server did not become ready: " + read_tail(log)};
        }
        m_clock->sleep_for(std::chrono::milliseconds(2));
    }
    return {};
}

bool PgCluster::connect(std::string& why) {
    drop_connection();
    ConnectionParams params(m_socket_dir, m_database);
    m_conn = PQconnectdbParams(params.keys, params.values, 0);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        why = trimmed(PQerrorMessage(m_conn));
        drop_connection();
        return false;
    }
    PGresult* r = PQexec(m_conn, "SET client_min_messages = warning");
    PQclear(r);
    return true;
}

Status PgCluster::renew_connection() {
    if (m_in_transaction) return Error{ErrorCode::Failed, "the connection is inside a transaction"};
    drop_connection();
    return ensure_connected();
}

void PgCluster::drop_connection() {
    if (m_conn) PQfinish(m_conn);
    m_conn = nullptr;
}

// An idle connection has nothing to read but the odd notice: when its
// socket is readable, the server may have closed it, which reading shows.
bool PgCluster::connection_usable() {
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) return false;
    pollfd p{PQsocket(m_conn), POLLIN | POLLRDHUP, 0};
    if (p.fd < 0) return false;
    if (::poll(&p, 1, 0) > 0) {
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return false;
        if (!PQconsumeInput(m_conn)) return false;
        while (PGnotify* n = PQnotifies(m_conn)) PQfreemem(n);
    }
    return PQstatus(m_conn) == CONNECTION_OK;
}

Status PgCluster::ensure_connected() {
    const char* const target = "brindlemar_desktop_lib::store";
    if (m_attached) {
        // The server is the keeping instance's to restart.
        if (connection_usable()) return {};
        std::string why;
        if (!connect(why)) return Error{ErrorCode::Failed, "cannot connect to the database server again: " + why};
        return {};
    }
    if (auto ended = m_server.running() ? m_server.try_wait() : std::nullopt) {
        m_server = Process();
        int status = *ended;
        std::string how = WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                              : "ended with code " + std::to_string(WEXITSTATUS(status));
        log_warn(target, "local store: the database server " + how + "; starting it again");
    }
    if (m_server.running() && connection_usable()) return {};
    if (m_server.running() && m_conn) log_warn(target, "local store: the connection to the database server was lost");
    drop_connection();
    // A server that lost one of its processes restarts the rest and refuses
    // connections until it has recovered; one that has ended is started again.
    auto deadline = m_clock->now() + std::chrono::seconds(60);
    std::string why;
    for (;;) {
        if (!m_server.running()) {
            if (auto started = start_server(); !started) return started;
        }
        if (connect(why)) return {};
        if (m_server.try_wait()) {
            m_server = Process();
            log_warn(target, "local store: the database server ended while it was reconnected to; starting it again");
        }
        if (m_clock->now() > deadline)
            return Error{ErrorCode::Failed, "cannot connect to the database server again: " + why};
        m_clock->sleep_for(std::chrono::milliseconds(10));
    }
}

void PgCluster::close_quietly() {
    if (auto closed = close(); !closed)
        log_warn("brindlemar_desktop_lib::store",
                 "local store: closing the cluster reported " + closed.error().message);
}

PgCluster::~PgCluster() { close_quietly(); }

template <typename Send>
Result<PGresult*> PgCluster::run(Send send) {
    ++statements_sent;
    if (m_in_transaction && !connection_usable()) {
        // What the transaction did is gone with its connection; the
        // statements after it must not run on their own as if it held.
        m_in_transaction = false;
        drop_connection();
        return Error{ErrorCode::Failed, "the connection to the database server was lost inside a transaction"};
    }
    if (auto connected = ensure_connected(); !connected) return connected.error();
    if (!send(m_conn)) {
        // Not sent: the connection broke before the statement left, so it is
        // sent once more on a new one.
        drop_connection();
        if (auto connected = ensure_connected(); !connected) return connected.error();
        if (!send(m_conn)) {
            std::string why = trimmed(PQerrorMessage(m_conn));
            drop_connection();
            return Error{ErrorCode::Failed, why};
        }
    }
    PGresult* kept = nullptr;
    while (PGresult* r = PQgetResult(m_conn)) {
        if (!kept) {
            kept = r;
        } else if (PQresultStatus(kept) == PGRES_FATAL_ERROR) {
            PQclear(r);  // the first error stands
        } else {
            PQclear(kept);
            kept = r;
        }
    }
    m_in_transaction = PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) != PQTRANS_IDLE;
    return kept;
}

Status PgCluster::batch(const std::string& sql) {
    auto sent = run([&](PGconn* conn) { return PQsendQuery(conn, sql.c_str()); });
    if (!sent) return sent.error();
    PGresult* res = sent.value();
    ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY) {
        std::string e = result_error(res, m_conn);
        PQclear(res);
        return Error{ErrorCode::Failed, e};
    }
    PQclear(res);
    return {};
}

Result<Json> PgCluster::query(const std::string& sql, const Json& params) {
    std::vector<std::string> texts;
    std::vector<const char*> values;
    texts.reserve(params.size());
    for (const auto& p : params) {
        if (p.is_null()) {
            texts.emplace_back();
        } else if (p.is_string()) {
            texts.push_back(p.get<std::string>());
        } else {
            texts.push_back(p.dump());
        }
    }
    for (std::size_t i = 0; i < texts.size(); ++i) values.push_back(params[i].is_null() ? nullptr : texts[i].c_str());
    auto sent = run([&](PGconn* conn) {
        return PQsendQueryParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                 nullptr, 0);
    });
    if (!sent) return sent.error();
    PGresult* res = sent.value();
    ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        std::string e = result_error(res, m_conn);
        PQclear(res);
        return Error{ErrorCode::Failed, e};
    }
    Json rows = Json::array();
    int n = PQntuples(res), cols = PQnfields(res);
    for (int r = 0; r < n; ++r) {
        Json row = Json::object();
        for (int c = 0; c < cols; ++c) row[PQfname(res, c)] = cell(res, r, c);
        rows.push_back(std::move(row));
    }
    PQclear(res);
    return rows;
}

Status PgCluster::copy_in(const std::string& sql, const std::string& rows) {
    ++statements_sent;
    if (!m_in_transaction) return Error{ErrorCode::Failed, "a copy runs only inside a transaction"};
    if (!connection_usable()) {
        m_in_transaction = false;
        drop_connection();
        return Error{ErrorCode::Failed, "the connection to the database server was lost inside a transaction"};
    }
    PGresult* res = PQexec(m_conn, sql.c_str());
    std::string error;
    if (PQresultStatus(res) != PGRES_COPY_IN) {
        error = result_error(res, m_conn);
    } else {
        PQclear(res);
        res = nullptr;
        // Blocks of a megabyte at most, so libpq never holds a second copy of the rows.
        constexpr std::size_t kBlock = 1 << 20;
        bool sent = true;
        for (std::size_t at = 0; sent && at < rows.size(); at += kBlock)
            sent = PQputCopyData(m_conn, rows.data() + at, static_cast<int>(std::min(kBlock, rows.size() - at))) == 1;
        if (PQputCopyEnd(m_conn, sent ? nullptr : "the rows could not be sent") != 1 || !sent)
            error = trimmed(PQerrorMessage(m_conn));
    }
    PQclear(res);
    // The copy's own result, and with it the first error.
    while (PGresult* r = PQgetResult(m_conn)) {
        if (error.empty() && PQresultStatus(r) != PGRES_COMMAND_OK) error = result_error(r, m_conn);
        PQclear(r);
    }
    m_in_transaction = PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) != PQTRANS_IDLE;
    if (!error.empty()) return Error{ErrorCode::Failed, error};
    return {};
}

Status PgCluster::close() {
    drop_connection();
    std::string problem;
    if (m_server.running()) {
        m_server.signal(SIGINT);  // fast shutdown
        auto deadline = m_clock->now() + std::chrono::seconds(30);
        std::optional<int> status;
        while (!(status = m_server.try_wait()) && !m_server.wait_error() && m_clock->now() < deadline)
            m_clock->sleep_for(std::chrono::milliseconds(2));
        if (!status && !m_server.wait_error()) {
            m_server.signal(SIGQUIT);
            m_server.wait();
            problem = "the database server did not stop within 30 s and was stopped at once";
        } else if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            problem = "the database server ended abnormally: " + read_tail(m_folder / "server.log", 500);
        }
        m_server = Process();
    }
    if (m_own_socket_dir) {
        std::error_code ec;
        fs::remove_all(m_socket_dir, ec);
        m_own_socket_dir = false;
    }
    if (!problem.empty()) return Error{ErrorCode::Failed, problem};
    return {};
}

}  // namespace br
