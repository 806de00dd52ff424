#include "engine/permission_listener.hpp"

#include "engine/hook_listener.hpp"

namespace perivo {

void run_permission_listener(std::unique_ptr<HttpServer> server, App app) {
    (void)app;
    for (;;) {
        try {
            std::optional<PendingRequest> pending = server->recv();
            if (!pending) return;
            const HttpRequest& request = pending->request();
            if (request.method == "POST" && request.target == "/permission" && !is_refused_request(request.headers)) {
                // An empty answer lets the agent ask in its terminal as usual.
                pending->respond_text(200, "");
            } else {
                pending->respond_empty(404);
            }
        } catch (...) {
            // One bad request must not end the listener.
        }
    }
}

}  // namespace perivo
