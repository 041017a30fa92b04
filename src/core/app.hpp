#pragma once
// The application handle: what every command reaches besides its arguments.
// It holds the managed states (registered once by setup, released in reverse
// order at the end), the app directory, and the way to push events to the page.
#include "command.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

namespace br {

// Pushes an event to the page. Implementations may be called from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(const std::string& event, const Json& payload) = 0;
};

class App {
public:
    App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App() { release_states(); }

    // Registers a managed state. Registering the same type twice keeps the first.
    template <typename T>
    void manage(std::shared_ptr<T> state) {
        std::lock_guard lock(m_mutex);
        for (auto& s : m_states)
            if (s.type == std::type_index(typeid(T))) return;
        m_states.push_back({std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state))});
    }

    // The state a synchronous command declares under `key`; a missing one is
    // answered to the page with the fixed text.
    template <typename T>
    Result<std::shared_ptr<T>> managed(const std::string& key, const std::string& command) const {
        if (auto s = find<T>()) return s;
        return failed("state not managed for field `" + key + "` on command `" + command +
                      "`. You must call `.manage()` before using this command");
    }
    // The state an asynchronous task takes for itself; its absence is a fault
    // of the program's construction and ends the task.
    template <typename T>
    std::shared_ptr<T> state_in_task(const char* type_name) const {
        if (auto s = find<T>()) return s;
        throw std::logic_error(std::string("state() called before manage() for ") + type_name);
    }

    template <typename T>
    std::shared_ptr<T> find() const {
        std::lock_guard lock(m_mutex);
        for (auto& s : m_states)
            if (s.type == std::type_index(typeid(T))) return std::static_pointer_cast<T>(s.ptr);
        return nullptr;
    }

    // Releases the states in reverse order of registration, so that the
    // store's database server and the engine processes end before the process.
    void release_states() {
        std::vector<Entry> states;
        {
            std::lock_guard lock(m_mutex);
            states.swap(m_states);
        }
        while (!states.empty()) states.pop_back();
    }

    void set_app_dir(std::filesystem::path dir) { m_app_dir = std::move(dir); }
    const std::filesystem::path& app_dir() const { return m_app_dir; }

    void set_events(std::shared_ptr<EventSink> sink) { m_events = std::move(sink); }
    void emit(const std::string& event, const Json& payload) const {
        if (m_events) m_events->emit(event, payload);
    }

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> ptr;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_states;
    std::filesystem::path m_app_dir;
    std::shared_ptr<EventSink> m_events;
};

}  // namespace br
