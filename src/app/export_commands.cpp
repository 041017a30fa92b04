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

Json write_text_export(SaveGrants& grants, const std::string& path, const std::string& contents) {
    if (is_blank(path)) throw Failure("no file was chosen");
    if (!grants.take(path)) throw Failure("could not write " + path + ": the path was not chosen in the save dialog");
    auto failed = [&](int err) { return Failure("could not write " + path + ": " + os_error_text(err)); };
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw failed(errno);
    int err = write_whole(fd, contents);
    if (::close(fd) != 0 && !err) err = errno;
    if (err) throw failed(err);
    return nullptr;
}

}  // namespace

void register_export_commands(Dispatcher& d) {
    d.add("write_text_export", Runs::Sync, [](App& app, const Args& a) {
        auto path = a.get<std::string>("path");
        auto contents = a.get<std::string>("contents");
        return write_text_export(*app.state<SaveGrants>("grants", a.command()), path, contents);
    });
}

}  // namespace br
