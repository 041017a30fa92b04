// Writes a text the page built (a match, a position export, a dice record)
// to the path the user picked in the save dialog. Only a path that dialog
// answered in this run is written, and only once.
#include "app_dir.hpp"
#include "commands.hpp"
#include "save_grants.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace br {

namespace {

Result<Json> write_text_export(SaveGrants& grants, const std::string& path, const std::string& contents) {
    if (is_blank(path)) return failed("no file was chosen");
    if (!grants.take(path)) return failed("could not write " + path + ": the path was not chosen in the save dialog");
    auto unwritten = [&](int err) { return failed("could not write " + path + ": " + os_error_text(err)); };
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return unwritten(errno);
    int err = write_whole(fd, contents);
    if (::close(fd) != 0 && !err) err = errno;
    if (err) return unwritten(err);
    return Json(nullptr);
}

}  // namespace

void register_export_commands(Dispatcher& d) {
    d.add("write_text_export", Runs::Sync, [](App& app, const Args& a) -> Result<Json> {
        auto path = a.arg<std::string>("path");
        if (!path) return path.error();
        auto contents = a.arg<std::string>("contents");
        if (!contents) return contents.error();
        auto grants = app.managed<SaveGrants>("grants", a.command());
        if (!grants) return grants.error();
        return write_text_export(*grants.value(), path.value(), contents.value());
    });
}

}  // namespace br
