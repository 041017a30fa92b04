#include "supervisor.hpp"

namespace br {

std::shared_ptr<Supervisor> Supervisor::load(App& app) {
    auto s = std::make_shared<Supervisor>();
    s->reload(app);
    return s;
}

void Supervisor::reload(App&) {
    std::lock_guard lock(m_engines_mutex);
    m_engines = Json::array();
}

Json Supervisor::list() const {
    std::lock_guard lock(m_engines_mutex);
    return m_engines;
}

}  // namespace br
