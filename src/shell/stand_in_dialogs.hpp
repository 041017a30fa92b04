#pragma once
// Preview mode's save dialog: no window, so no person to ask. It answers the
// proposed file name inside one folder the host was started with, which lets
// browser tests take the same road as the window. A file named
// `.cancel-next` in that folder makes the next dialog answer a cancel.
#include "bridge.hpp"

#include <filesystem>

namespace br::shell {

class StandInDialogs : public NativeDialogs {
public:
    explicit StandInDialogs(std::filesystem::path dir) : m_dir(std::move(dir)) {}

    void open(const Json& options, ReplyFn reply) override;
    void save(const Json& options, ReplyFn reply) override;

    static constexpr const char* kCancelMarker = ".cancel-next";

private:
    std::filesystem::path m_dir;
};

}  // namespace br::shell
