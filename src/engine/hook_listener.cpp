#include "engine/hook_listener.hpp"

namespace perivo {

bool is_refused_request(const std::vector<HttpHeader>& headers) {
    if (!header_value(headers, "Origin").empty()) return true;
    const std::string type = header_value(headers, "Content-Type");
    return type.size() < 16 || type.compare(0, 16, "application/json") != 0;
}

void run_hook_listener(std::unique_ptr<HttpServer> server, App app) {
    (void)app;
    for (;;) {
        try {
            std::optional<PendingRequest> pending = server->recv();
            if (!pending) return;
            const HttpRequest& request = pending->request();
            if (request.target == "/health") {
                pending->respond_text(200, "ok");
            } else if (request.method == "POST" && request.target == "/hook" && !is_refused_request(request.headers)) {
                // The agent is never held up: it gets its answer before the
                // event is looked at.
                pending->respond_text(200, "{}");
            } else {
                pending->respond_empty(404);
            }
        } catch (...) {
            // One bad request must not end the listener.
        }
    }
}

}  // namespace perivo
