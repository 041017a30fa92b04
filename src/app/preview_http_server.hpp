#pragma once
// The library's server with connections served through Connection, on
// sockets with Nagle's algorithm off: a reply on a kept-alive connection
// must not wait for the client's delayed acknowledgement.
#include "preview_body_budget.hpp"
#include "preview_connection.hpp"
#include "preview_stop.hpp"

#include <httplib.h>

namespace br::preview {

// The connection this thread serves, for the error handler; none outside
// a connection's thread.
const Connection* current_connection();

class HttpServer : public httplib::Server {
public:
    HttpServer(const StopState& stop, BodyBudget& budget) : m_stop(stop), m_budget(budget) {}

    // The library listens with a backlog of 5: a burst of connections then
    // overflows the queue, and the system resets some of them (its SYN
    // cookies fail) before they are ever served. Listening again on the
    // bound socket widens the queue.
    void widen_backlog();

private:
    bool process_and_close_socket(socket_t sock) override;

    const StopState& m_stop;
    BodyBudget& m_budget;
};

}  // namespace br::preview
