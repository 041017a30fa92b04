#pragma once
// The engine runner: the list of runnable engines and a pool of processes for
// each, started on first use and stopped when the list changes.
#include "app.hpp"
#include "command.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace br {

class Supervisor {
public:
    // Reads the engine list the settings choose and returns an empty pool set.
    static std::shared_ptr<Supervisor> load(App& app);

    // Reads the list again; running processes are stopped.
    void reload(App& app);

    // The engine list, members in their fixed order.
    Json list() const;

private:
    mutable std::mutex m_engines_mutex;
    Json m_engines = Json::array();
};

}  // namespace br
