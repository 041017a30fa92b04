#pragma once
// Fans the host's events out to every open /events stream, as server-sent
// event frames.
#include "app.hpp"

#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace br::preview {

class EventStreams : public EventSink {
public:
    struct Stream {
        std::deque<std::string> queue;
        bool closed = false;
    };

    void emit(const std::string& event, const Json& payload) override;

    // A new stream, or nothing when kMaxEventStreams are open.
    std::shared_ptr<Stream> open();
    void close(const std::shared_ptr<Stream>& s);
    void close_all();

    // Next frame for `s`, or an empty text after a quiet second (a keep-alive
    // comment then goes out, which also notices a closed connection).
    std::optional<std::string> next(const std::shared_ptr<Stream>& s);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::list<std::shared_ptr<Stream>> m_streams;
};

}  // namespace br::preview
