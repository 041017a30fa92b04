#include "preview_server.hpp"

#include "bounded_json.hpp"
#include "text.hpp"
#include "logging.hpp"
#include "assets.hpp"
#include "preview_body_budget.hpp"
#include "preview_connection_threads.hpp"
#include "preview_event_streams.hpp"
#include "preview_http.hpp"
#include "preview_http_server.hpp"
#include "preview_limits.hpp"
#include "preview_stop.hpp"
#include "preview_token.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>

namespace br {

namespace {

using namespace preview;

// The library's limit on the request line (method, address and version).
constexpr std::size_t kMaxRequestLineBytes = CPPHTTPLIB_REQUEST_URI_MAX_LENGTH;

// Why the port could not be bound: a second bind, without the library's
// options, tells a port in use from other failures.
std::string bind_failure(int port) {
    if (port > 0) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool in_use = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
        if (fd >= 0) ::close(fd);
        if (in_use) return "the preview port " + std::to_string(port) + " is in use";
    }
    return "cannot listen on 127.0.0.1:" + std::to_string(port);
}

}  // namespace

struct PreviewServer::Impl {
    App& app;
    shell::Bridge& bridge;
    std::string token;
    StopState stop_state;
    BodyBudget budget;
    HttpServer server{stop_state, budget};
    int port = -1;
    std::string error;
    std::shared_ptr<EventStreams> events = std::make_shared<EventStreams>();

    Impl(App& a, shell::Bridge& b, std::string t) : app(a), bridge(b), token(std::move(t)) {}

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

    bool authorized(const httplib::Request& req) const { return preview::authorized(req, token); }

    // Takes the request's body into the budget, or answers that it does not
    // fit (its body is then left unread, and the connection ends).
    bool admit(const httplib::Request& req, httplib::Response& res) const {
        if (!current_connection() || current_connection()->admit(declared_body(req))) return true;
        current_connection()->close_after_answer();
        res.set_header("Connection", "close");
        res.set_header("Retry-After", "1");
        send_error(res, 503,
                   "the host is still taking in other large requests (" + std::to_string(kBodiesInFlightBytes >> 20) +
                       " MiB at once at most): send this one again once they are answered");
        return false;
    }
};

PreviewServer::PreviewServer(App& app, shell::Bridge& bridge, int port, std::string token)
    : m(std::make_unique<Impl>(app, bridge, std::move(token))) {
    app.set_events(m->events);
    auto& s = m->server;
    s.new_task_queue = [] { return new ConnectionThreads(); };
    s.set_tcp_nodelay(true);
    // The library also sets SO_REUSEPORT, with which a second host on the
    // same port would share its requests with this one.
    s.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    s.set_payload_max_length(kMaxBodyBytes);
    s.set_keep_alive_max_count(kMaxRequestsPerConnection);
    Impl* impl = m.get();

    s.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        // HTTP/1.1 has one Host per request: with two, which one the check
        // read would be a guess.
        if (req.get_header_value_count("Host") > 1) {
            if (current_connection()) current_connection()->close_after_answer();
            res.set_header("Connection", "close");
            send_error(res, 400, "the request has more than one Host header");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!impl->host_ok(req) || !impl->origin_ok(req)) {
            if (current_connection()) current_connection()->close_after_answer();
            res.set_header("Connection", "close");
            res.status = 403;
            send_text(res, "forbidden", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!impl->authorized(req)) {
            if (current_connection()) current_connection()->close_after_answer();
            res.set_header("Connection", "close");
            res.set_header("WWW-Authenticate", "Bearer");
            send_error(res, 401, "the preview token is missing or wrong");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!impl->admit(req, res)) return httplib::Server::HandlerResponse::Handled;
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // A client that waits for "100 Continue" before it sends its body is told
    // to go on once its body fits; the guards above still come first.
    s.set_expect_100_continue_handler([impl](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value_count("Host") > 1 || !impl->host_ok(req) || !impl->origin_ok(req) ||
            !impl->authorized(req))
            return 100;
        return impl->admit(req, res) ? 100 : 503;
    });

    // The library answers a body over the limit itself, with no text (and a
    // chunked one cut off by Connection as a bad request).
    s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // A request cut off at its deadline is answered as such, not as the
        // bad request the library takes it for.
        if (current_connection() && current_connection()->timed_out()) {
            send_error(res, 408, kLateRequest);
            return httplib::Server::HandlerResponse::Handled;
        }
        bool too_large = res.status == 413 || (current_connection() && current_connection()->too_large());
        if (too_large) {
            send_error(res, 413, "the request body is larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The library's own refusals come without a body; every answer of
        // this server says what went wrong in the same JSON.
        if (res.body.empty() && !res.content_provider_) {
            if (res.status == 404) {
                send_error(res, 404, "not found");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (res.status == 414) {
                // The rest of the request was not read: the connection ends after the answer.
                if (current_connection()) current_connection()->close_after_answer();
                res.set_header("Connection", "close");
                send_error(res, 414,
                           "the request line is longer than " + std::to_string(kMaxRequestLineBytes) + " bytes");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }));

    // A handler that throws is answered as a failure of the host, in JSON
    // like every other answer (the library's own would be an empty body).
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
        std::string why = "unknown error";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
        }
        log_error("brindlemar_desktop_lib", "a preview request failed: " + replace_invalid_utf8(why));
        send_error(res, 500, "the host could not answer: " + why);
    });

    s.Get("/events", [impl](const httplib::Request&, httplib::Response& res) {
        auto stream = impl->events->open();
        if (!stream) {
            send_error(res, 503, "too many event streams are open (" + std::to_string(kMaxEventStreams) + ")");
            return;
        }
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
        auto stored = assets::compressed(key);
        if (!stored) {
            send_error(res, 404, "not found");
            return;
        }
        // The build names every file under /assets/ after its content, so a
        // browser may keep those for good (a new build names them anew); the
        // page, which names them, and the untagged files are read afresh.
        res.set_header("Cache-Control",
                       key.starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-store");
        res.set_header("Vary", "Accept-Encoding");
        if (accepts_brotli(req.get_header_value("Accept-Encoding"))) {
            res.set_header("Content-Encoding", "br");
            send_as_is(res, nullptr, *stored, assets::mime_type(key));
            return;
        }
        auto bytes = assets::get(key);
        if (!bytes) {
            res.status = 500;
            send_text(res, "the stored file does not decompress", "text/plain");
            return;
        }
        send_text(res, std::move(*bytes), assets::mime_type(key));
    });

    s.Post(R"(/([^/]+))", [impl](const httplib::Request& req, httplib::Response& res) {
        if (!is_json_content_type(req.get_header_value("Content-Type"))) {
            send_error(res, 415, "commands take a JSON body (Content-Type: application/json)");
            return;
        }
        Json args;
        try {
            args = req.body.empty() ? Json::object() : parse_bounded<Json>(req.body);
        } catch (const JsonTooDeep& e) {
            send_error(res, 400, std::string("the request body ") + e.what());
            return;
        } catch (const Json::exception&) {
            send_error(res, 400, "the request body is not JSON");
            return;
        }
        // The text is read: a long one is not kept beside its parsed form
        // while the command runs. (The library's request is its own, not const.)
        std::string().swap(const_cast<std::string&>(req.body));
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        // The name comes from the address as decoded: "/%FF" names no command, and says so in UTF-8.
        impl->bridge.call(replace_invalid_utf8(req.matches[1].str()), std::move(args),
                          shell::Caller{true, shell::kMainWindow},
                          [promise](Reply r) { promise->set_value(std::move(r)); });
        // A command may wait for half an hour (an engine request); when the
        // host is stopping, its caller is told so instead of holding the
        // server open until it ends. The answer is a plain body: the library
        // writes no provided content once its server is stopping.
        while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (impl->stop_state.stopping()) {
                res.set_header("Connection", "close");
                // The command may still run to its end (a save the store has
                // taken is stored): its caller cannot be told it failed.
                res.set_content(error_body("the host is shutting down; the outcome of the command is unknown"),
                                "application/json");
                return;
            }
        }
        send_text(res, reply_envelope(future.get(), "{\"result\":", "{\"error\":"), "application/json");
    });

    if (port == 0)
        m->port = s.bind_to_any_port("127.0.0.1");
    else
        m->port = s.bind_to_port("127.0.0.1", port) ? port : -1;
    if (m->port < 0)
        m->error = bind_failure(port);
    else
        s.widen_backlog();
}

PreviewServer::~PreviewServer() {
    stop();
    m->app.set_events(nullptr);
}

int PreviewServer::port() const { return m->port; }

const std::string& PreviewServer::error() const { return m->error; }

bool PreviewServer::serve() { return m->port > 0 && m->server.listen_after_bind(); }

void PreviewServer::stop() {
    m->stop_state.stop();
    m->events->close_all();
    m->server.stop();
}

}  // namespace br
