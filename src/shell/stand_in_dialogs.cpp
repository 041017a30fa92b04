/*
 * Answers dialogs at once, without a window: open() fails, and save() gives a path in its folder
 * or a cancel.
 */
#include "stand_in_dialogs.hpp"

namespace br::shell {

void StandInDialogs::open(const Json&, ReplyFn reply) {
    reply(Reply::failure("native dialogs are not available without a window"));
}

void StandInDialogs::save(const Json& options, ReplyFn reply) {
    std::error_code ec;
    // Removing the marker both detects and uses it up, so it cancels one dialog. With the error
    // code, a missing file gives false and no exception.
    if (std::filesystem::remove(m_dir / kCancelMarker, ec)) {
        reply(Reply::success(nullptr));
        return;
    }
    std::string proposed = options.is_object() && options.contains("defaultPath") && options["defaultPath"].is_string()
                               ? options["defaultPath"].get<std::string>()
                               : "";
    // Only the file name counts: the answer never leaves the folder.
    std::string file = std::filesystem::path(proposed).filename().string();
    // "/a/b.txt" leaves "b.txt", but "a/" leaves nothing and counts as a cancel.
    if (file.empty() || file == "." || file == "..") {
        reply(Reply::success(nullptr));
        return;
    }
    reply(Reply::success((m_dir / file).string()));
}

}  // namespace br::shell
