#include "archive.hpp"

#include "unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace br::engine {

namespace fs = std::filesystem;

namespace {

// Blocks of packed input and of unpacked output: large enough that the
// decoders run long stretches and each write is big, small enough to stay in cache.
constexpr std::size_t kPacked = 1 << 18, kPlain = 1 << 19;
constexpr std::uint16_t kStored = 0, kDeflate = 8, kZstd = 93;
// What a block that would pass the archive's cap stops its entry with.
constexpr const char* kOverBudget = "the archive unpacks to more than its cap";

std::string zip_text(zip_error_t* e) { return zip_error_strerror(e); }

std::string zip_code_text(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string s = zip_error_strerror(&e);
    zip_error_fini(&e);
    return s;
}

struct ZipFile {
    zip_file_t* f;
    ~ZipFile() {
        if (f) zip_fclose(f);
    }
};

bool write_all(int fd, const char* data, std::size_t n) {
    while (n) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= std::size_t(w);
    }
    return true;
}

// Where an entry's unpacked bytes go: each block is added to the CRC-32 while
// still in cache, held to the declared size and written whole.
class EntrySink {
public:
    EntrySink(const zip_stat_t& st, int fd, std::uint64_t& budget) : m_st(st), m_fd(fd), m_budget(budget) {}

    std::optional<std::string> take(const char* data, std::size_t n) {
        if (n == 0) return std::nullopt;
        if (n > m_budget) {
            m_budget = 0;
            return std::string(kOverBudget);
        }
        m_budget -= n;
        m_written += n;
        if (m_written > m_st.size)
            return "the entry holds more than the " + std::to_string(m_st.size) + " bytes it declares";
        m_crc = crc32_z(m_crc, reinterpret_cast<const Bytef*>(data), n);
        if (!write_all(m_fd, data, n)) return std::string(std::strerror(errno));
        return std::nullopt;
    }

    std::optional<std::string> finish() const {
        if ((m_st.valid & ZIP_STAT_CRC) && m_crc != m_st.crc) return zip_code_text(ZIP_ER_CRC);
        if ((m_st.valid & ZIP_STAT_SIZE) && m_written != m_st.size) return zip_code_text(ZIP_ER_INCONS);
        return std::nullopt;
    }

private:
    const zip_stat_t& m_st;
    int m_fd;
    std::uint64_t& m_budget;
    uLong m_crc = crc32_z(0L, Z_NULL, 0);
    std::uint64_t m_written = 0;
};

// The entry's packed bytes, read raw in large blocks; `feed` is given each
// block and returns an error text to stop. An error text when reading fails.
template <typename Feed>
std::optional<std::string> read_packed(zip_file_t* in, std::vector<char>& buf, Feed&& feed) {
    while (true) {
        zip_int64_t n = zip_fread(in, buf.data(), buf.size());
        if (n < 0) return zip_text(zip_file_get_error(in));
        if (n == 0) return std::nullopt;
        if (auto e = feed(buf.data(), std::size_t(n))) return e;
    }
}

std::optional<std::string> inflate_entry(zip_file_t* in, std::vector<char>& packed, std::vector<char>& plain,
                                         EntrySink& sink) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::string("cannot start the deflate decoder");
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
    bool done = false;
    auto err = read_packed(in, packed, [&](const char* data, std::size_t n) -> std::optional<std::string> {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = uInt(n);
        while (!done && (z.avail_in > 0 || z.avail_out == 0)) {
            z.next_out = reinterpret_cast<Bytef*>(plain.data());
            z.avail_out = uInt(plain.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END)
                done = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR)
                return std::string("deflate data is damaged: ") + (z.msg ? z.msg : zError(rc));
            if (auto e = sink.take(plain.data(), plain.size() - z.avail_out)) return e;
        }
        return std::nullopt;
    });
    if (err) return err;
    if (!done) return std::string("deflate data ends early");
    return std::nullopt;
}

std::optional<std::string> unzstd_entry(zip_file_t* in, std::vector<char>& packed, std::vector<char>& plain,
                                        EntrySink& sink) {
    std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> z(ZSTD_createDStream(), ZSTD_freeDStream);
    ZSTD_initDStream(z.get());
    std::size_t last = 1;
    auto step = [&](ZSTD_inBuffer& input) -> std::optional<std::string> {
        ZSTD_outBuffer output{plain.data(), plain.size(), 0};
        last = ZSTD_decompressStream(z.get(), &output, &input);
        if (ZSTD_isError(last)) return std::string("Zstandard data is damaged: ") + ZSTD_getErrorName(last);
        if (output.pos == 0 && input.pos == input.size && input.size == 0)
            return std::string("Zstandard data ends early");
        return sink.take(plain.data(), output.pos);
    };
    auto err = read_packed(in, packed, [&](const char* data, std::size_t n) -> std::optional<std::string> {
        ZSTD_inBuffer input{data, n, 0};
        while (input.pos < input.size)
            if (auto e = step(input)) return e;
        return std::nullopt;
    });
    if (err) return err;
    // Flush what the decoder still holds.
    while (last != 0) {
        ZSTD_inBuffer input{nullptr, 0, 0};
        if (auto e = step(input)) return e;
    }
    return std::nullopt;
}

// Copies one entry's data into `out`; an error text when the data cannot be
// read whole, is damaged, outgrows its declared size, or cannot be written.
// Every method is read raw and unpacked here, so each byte is copied once
// from the decoder to the file and summed once.
std::optional<std::string> copy_entry(zip_file_t* in, std::uint16_t method, const zip_stat_t& st, int out,
                                      std::uint64_t& budget) {
    std::vector<char> packed(kPacked);
    std::vector<char> plain(method == kStored ? 0 : kPlain);
    EntrySink sink(st, out, budget);
    std::optional<std::string> err;
    if (method == kDeflate)
        err = inflate_entry(in, packed, plain, sink);
    else if (method == kZstd)
        err = unzstd_entry(in, packed, plain, sink);
    else
        err = read_packed(in, packed, [&](const char* data, std::size_t n) { return sink.take(data, n); });
    return err ? err : sink.finish();
}

}  // namespace

std::optional<fs::path> confined_entry_path(const std::string& name) {
    if (name.find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t i = 0;
    // A drive ("C:") or a UNC share ("\\server\share") opens the name.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        i = 2;
    } else if (name.size() >= 2 && (name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/')) {
        // \\server\share: the two names after the separators belong to the prefix.
        std::size_t j = 2;
        for (int k = 0; k < 2 && j <= name.size(); ++k) {
            while (j < name.size() && name[j] != '\\' && name[j] != '/') ++j;
            if (k == 0) ++j;
        }
        i = std::min(j, name.size());
    }
    fs::path out;
    int depth = 0;
    std::string part;
    auto take = [&](const std::string& c) -> bool {
        if (c.empty() || c == ".") return true;
        if (c == "..") {
            if (depth == 0) return false;
            out = out.parent_path();
            --depth;
            return true;
        }
        out /= c;
        ++depth;
        return true;
    };
    for (; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (!take(part)) return std::nullopt;
            part.clear();
        } else {
            part += name[i];
        }
    }
    return out;
}

namespace {

// The extraction itself: nothing, or the error text.
std::optional<std::string> extract_entries(const fs::path& archive, const fs::path& destination,
                                           const ExtractProgress& progress, std::uint64_t cap) {
    const std::string where = archive.string();
    int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + where + ": " + std::strerror(errno);
    struct stat sb {};
    if (::fstat(fd, &sb) == 0 && sb.st_size == 0) {
        ::close(fd);
        return where + " is not a readable zip archive: " + zip_code_text(ZIP_ER_NOZIP);
    }
    int err = 0;
    // No ZIP_CHECKCONS: it refuses the zips streaming writers make (each
    // header's sizes left for the data descriptor) and guards nothing the
    // checks below do not: the directory's names are the ones confined and
    // written, and every entry is held to its directory's size and CRC-32.
    zip_t* raw = zip_fdopen(fd, ZIP_RDONLY, &err);
    if (!raw) {
        ::close(fd);
        return where + " is not a readable zip archive: " + zip_code_text(err);
    }
    std::unique_ptr<zip_t, void (*)(zip_t*)> za(raw, [](zip_t* z) { zip_discard(z); });
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    if (count < 0) return where + " is not a readable zip archive: " + zip_text(zip_get_error(za.get()));
    const auto total = std::uint64_t(count);
    if (total > MAX_ARCHIVE_ENTRIES)
        return where + " is not a readable zip archive: it holds " + std::to_string(total) + " entries, more than " +
               std::to_string(MAX_ARCHIVE_ENTRIES);
    // The sizes the directory declares, summed so that no sum can wrap past
    // the cap; each entry is held to its own size below, and every byte
    // written counts against the cap as well.
    const std::string too_big =
        where + " is not a readable zip archive: it would unpack to more than " + std::to_string(cap) + " bytes";
    std::uint64_t declared = 0;
    for (std::uint64_t i = 0; i < total; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) continue;
        if (st.size > cap - declared) return too_big;
        declared += st.size;
    }
    std::uint64_t budget = cap;
    for (std::uint64_t i = 0; i < total; ++i) {
        auto unreadable = [&](const std::string& why) {
            return "cannot read entry " + std::to_string(i) + " of " + where + ": " + why;
        };
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za.get(), i, 0, &st) != 0) return unreadable(zip_text(zip_get_error(za.get())));
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return unreadable(zip_code_text(ZIP_ER_ENCRNOTSUPP));
        const std::uint16_t method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : kStored;
        if (method != kStored && method != kDeflate && method != kZstd)
            return unreadable(zip_code_text(ZIP_ER_COMPNOTSUPP));
        ZipFile in{zip_fopen_index(za.get(), i, ZIP_FL_COMPRESSED)};
        if (!in.f) return unreadable(zip_text(zip_get_error(za.get())));
        const std::string name = st.name ? st.name : "";
        auto confined = confined_entry_path(name);
        if (!confined) return "the archive entry " + name + " would be written outside the install directory";
        const fs::path out = confined->empty() ? destination : destination / *confined;
        std::error_code ec;
        const bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
        if (folder) {
            fs::create_directories(out, ec);
            if (ec || !fs::is_directory(out))
                return "cannot create " + out.string() + ": " +
                       (ec ? ec.message() : std::string(std::strerror(EEXIST)));
        } else {
            fs::create_directories(out.parent_path(), ec);
            if (ec) return "cannot create " + out.parent_path().string() + ": " + ec.message();
            UniqueFd file(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!file) return "cannot create " + out.string() + ": " + std::strerror(errno);
            if (auto e = copy_entry(in.f, method, st, file.get(), budget)) {
                if (budget == 0 && *e == kOverBudget) return too_big;
                return "cannot write " + out.string() + ": " + *e;
            }
        }
        if (progress) progress(i + 1, total);
    }
    return std::nullopt;
}

}  // namespace

Result<void> extract_archive(const fs::path& archive, const fs::path& destination, const ExtractProgress& progress,
                             std::uint64_t cap) {
    if (auto err = extract_entries(archive, destination, progress, cap)) return failed(*err);
    return {};
}

}  // namespace br::engine
