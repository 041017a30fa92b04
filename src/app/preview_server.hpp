#pragma once
// Preview mode: the embedded page and the command bridge over HTTP on the
// loopback address, for browsers that drive the real host in tests and
// development. POST /<command> with a JSON body answers {"result": ...} or
// {"error": "..."}; GET /events streams the host's events.
#include "app.hpp"
#include "shell/bridge.hpp"

#include <memory>

namespace br {

class PreviewServer {
public:
    PreviewServer(App& app, shell::Bridge& bridge, int port);
    ~PreviewServer();
    PreviewServer(const PreviewServer&) = delete;
    PreviewServer& operator=(const PreviewServer&) = delete;

    // The port bound (the requested one, or the system's choice for 0);
    // -1 when binding failed.
    int port() const;
    // Serves until stop(); returns false when the socket could not be used.
    bool serve();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace br
