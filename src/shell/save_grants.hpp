#pragma once
// The paths the save dialog answered in this run. Each lets one export write
// there, so the page can never name a file the user did not choose. A managed
// state: the grants end with the application handle that received them.
#include <mutex>
#include <set>
#include <string>

namespace br {

class SaveGrants {
public:
    void grant(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_paths.insert(path);
    }
    // True once for each granted path: the grant is used up by the write.
    bool take(const std::string& path) {
        std::lock_guard lock(m_mutex);
        return m_paths.erase(path) > 0;
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_paths;
};

}  // namespace br
