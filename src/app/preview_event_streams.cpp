/*
 * Turns each event into one text frame, queues it on every open stream and wakes the waiting
 * readers. The streams have no lock of their own: m_mutex guards the list, the queues and the
 * closed flags.
 */
#include "preview_event_streams.hpp"

#include "preview_limits.hpp"

#include <chrono>

namespace br::preview {

void EventStreams::emit(const std::string& event, const Json& payload) {
    std::string frame = "data: " + dump_lenient(Json{{"event", event}, {"payload", payload}}, true) + "\n\n";
    std::lock_guard lock(m_mutex);
    // Each stream gets its own copy, so a slow reader delays no other.
    for (auto& s : m_streams) s->queue.push_back(frame);
    m_cv.notify_all();
}

std::shared_ptr<EventStreams::Stream> EventStreams::open() {
    std::lock_guard lock(m_mutex);
    if (m_streams.size() >= kMaxEventStreams) return nullptr;
    auto s = std::make_shared<Stream>();
    m_streams.push_back(s);
    return s;
}

void EventStreams::close(const std::shared_ptr<Stream>& s) {
    std::lock_guard lock(m_mutex);
    m_streams.remove(s);
}

void EventStreams::close_all() {
    std::lock_guard lock(m_mutex);
    for (auto& s : m_streams) s->closed = true;
    m_cv.notify_all();
}

std::optional<std::string> EventStreams::next(const std::shared_ptr<Stream>& s) {
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(1), [&] { return !s->queue.empty() || s->closed; });
    // Checked before the queue: once closed, a stream drops its unread frames, so a stop need not
    // wait for them.
    if (s->closed) return std::nullopt;
    if (s->queue.empty()) return std::string(": keep-alive\n\n");
    std::string f = std::move(s->queue.front());
    s->queue.pop_front();
    return f;
}

}  // namespace br::preview
