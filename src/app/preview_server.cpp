#include "preview_server.hpp"

#include "shell/assets.hpp"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>

namespace br {

namespace {

// Fans the host's events out to every open /events stream.
class EventStreams : public EventSink {
public:
    struct Stream {
        std::deque<std::string> queue;
        bool closed = false;
    };

    void emit(const std::string& event, const Json& payload) override {
        std::string frame = "data: " + Json{{"event", event}, {"payload", payload}}.dump(-1, ' ', true) + "\n\n";
        std::lock_guard lock(m_mutex);
        for (auto& s : m_streams) s->queue.push_back(frame);
        m_cv.notify_all();
    }

    std::shared_ptr<Stream> open() {
        auto s = std::make_shared<Stream>();
        std::lock_guard lock(m_mutex);
        m_streams.push_back(s);
        return s;
    }

    void close(const std::shared_ptr<Stream>& s) {
        std::lock_guard lock(m_mutex);
        m_streams.remove(s);
    }

    void close_all() {
        std::lock_guard lock(m_mutex);
        for (auto& s : m_streams) s->closed = true;
        m_cv.notify_all();
    }

    // Next frame for `s`, or an empty text after a quiet second (a keep-alive
    // comment then goes out, which also notices a closed connection).
    std::optional<std::string> next(const std::shared_ptr<Stream>& s) {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(1), [&] { return !s->queue.empty() || s->closed; });
        if (s->closed) return std::nullopt;
        if (s->queue.empty()) return std::string(": keep-alive\n\n");
        std::string f = std::move(s->queue.front());
        s->queue.pop_front();
        return f;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::list<std::shared_ptr<Stream>> m_streams;
};

bool is_json_content_type(const std::string& value) {
    std::string media = value.substr(0, value.find(';'));
    while (!media.empty() && media.back() == ' ') media.pop_back();
    for (auto& c : media) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return media == "application/json";
}

}  // namespace

struct PreviewServer::Impl {
    App& app;
    shell::Bridge& bridge;
    httplib::Server server;
    int port = -1;
    std::shared_ptr<EventStreams> events = std::make_shared<EventStreams>();
    std::atomic<bool> stopping{false};

    Impl(App& a, shell::Bridge& b) : app(a), bridge(b) {}

    // Only this machine's own names for this server: a page of another site
    // that resolves its name to 127.0.0.1 must not reach the host.
    bool host_ok(const httplib::Request& req) const {
        std::string host = req.get_header_value("Host");
        const std::string p = ":" + std::to_string(port);
        return host == "127.0.0.1" + p || host == "localhost" + p;
    }

    bool origin_ok(const httplib::Request& req) const {
        if (!req.has_header("Origin")) return true;
        std::string origin = req.get_header_value("Origin");
        const std::string p = ":" + std::to_string(port);
        return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
    }
};

PreviewServer::PreviewServer(App& app, shell::Bridge& bridge, int port) : m(std::make_unique<Impl>(app, bridge)) {
    app.set_events(m->events);
    auto& s = m->server;
    s.new_task_queue = [] { return new httplib::ThreadPool(64); };
    Impl* impl = m.get();

    s.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        if (!impl->host_ok(req) || !impl->origin_ok(req)) {
            res.status = 403;
            res.set_content("forbidden", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    s.Get("/events", [impl](const httplib::Request&, httplib::Response& res) {
        auto stream = impl->events->open();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [impl, stream](size_t, httplib::DataSink& sink) {
                auto frame = impl->events->next(stream);
                if (!frame) {
                    sink.done();
                    return true;
                }
                return sink.write(frame->data(), frame->size());
            },
            [impl, stream](bool) { impl->events->close(stream); });
    });

    s.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
        const std::string key = assets::request_key(req.path);
        auto bytes = assets::get(key);
        if (!bytes) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::move(*bytes), assets::mime_type(key));
    });

    s.Post(R"(/([^/]+))", [impl](const httplib::Request& req, httplib::Response& res) {
        if (!is_json_content_type(req.get_header_value("Content-Type"))) {
            res.status = 415;
            res.set_content(Json{{"error", "commands take a JSON body (Content-Type: application/json)"}}.dump(),
                            "application/json");
            return;
        }
        Json args = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
        if (args.is_discarded()) {
            res.status = 400;
            res.set_content(Json{{"error", "the request body is not JSON"}}.dump(), "application/json");
            return;
        }
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        impl->bridge.call(req.matches[1], args, shell::Caller{true, shell::kMainWindow},
                          [promise](Reply r) { promise->set_value(std::move(r)); });
        // A command may wait for half an hour (an engine request); when the
        // host is stopping, its caller is told so instead of holding the
        // server open until it ends.
        while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (impl->stopping) {
                res.set_content(Json{{"error", "the host is shutting down"}}.dump(), "application/json");
                return;
            }
        }
        Reply r = future.get();
        Json body = r.ok ? Json{{"result", r.value}} : Json{{"error", r.error}};
        res.set_content(body.dump(), "application/json");
    });

    if (port == 0)
        m->port = s.bind_to_any_port("127.0.0.1");
    else
        m->port = s.bind_to_port("127.0.0.1", port) ? port : -1;
}

PreviewServer::~PreviewServer() {
    stop();
    m->app.set_events(nullptr);
}

int PreviewServer::port() const { return m->port; }

bool PreviewServer::serve() { return m->port > 0 && m->server.listen_after_bind(); }

void PreviewServer::stop() {
    m->stopping = true;
    m->events->close_all();
    m->server.stop();
}

}  // namespace br
