#pragma once
// Preview mode: the embedded page and the command bridge over HTTP on the
// loopback address, for browsers that drive the real host in tests and
// development. POST /<command> with a JSON body answers {"result": ...} or
// {"error": "..."}; GET /events streams the host's events. Commands and the
// event stream need the run's token: "Authorization: Bearer <token>" on a
// command, "?token=<token>" on /events; the page's files are served without.
#include "app.hpp"
#include "bridge.hpp"

#include <memory>
#include <string>

namespace br {

class PreviewServer {
public:
    PreviewServer(App& app, shell::Bridge& bridge, int port, std::string token);
    ~PreviewServer();
    PreviewServer(const PreviewServer&) = delete;
    PreviewServer& operator=(const PreviewServer&) = delete;

    // The port bound (the requested one, or the system's choice for 0);
    // -1 when binding failed.
    int port() const;
    // Why binding failed, e.g. "the preview port 8787 is in use"; empty
    // when it did not.
    const std::string& error() const;
    // Serves until stop(); returns false when the socket could not be used.
    bool serve();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace br
