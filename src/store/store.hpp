#pragma once
// The local store: a PostgreSQL 17 server the host runs as its own child
// process on a private Unix socket, and the one thread that talks to it.
#include "command.hpp"

#include <filesystem>
#include <memory>

namespace br {

class Store {
public:
    // Opens (creating on first start) the store in `app_dir`/store.
    // Throws br::Failure with the error text when it cannot.
    static std::shared_ptr<Store> open(const std::filesystem::path& app_dir);

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

private:
    Store() = default;
};

}  // namespace br
