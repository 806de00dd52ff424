#include "app/bridge.hpp"
#include "base/debug_log.hpp"
#include "base/text_replace.hpp"
#include "app/embedded_assets.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

namespace perivo {

std::string js_string_literal(std::string_view text) {
    std::string literal = to_compact(Json(std::string(text)));
    // After to_compact these bytes can only occur inside the string itself,
    // so replacing them everywhere never touches the quotes or escapes.
    literal = replace_all(literal, "<", "\\u003c");
    literal = replace_all(literal, "\xE2\x80\xA8", "\\u2028");
    return replace_all(literal, "\xE2\x80\xA9", "\\u2029");
}

std::string bridge_script(std::string_view label, bool may_listen) {
    // The built script names its settings as a free variable; this wrapper
    // makes them a parameter, so the page never sees them as a global. The
    // label travels as a literal of JSON text, so no text of it can end the
    // object or the script.
    const std::string settings = "{\"label\":" + js_string_literal(label) +
                                 ",\"mayListen\":" + (may_listen ? "true" : "false") +
                                 ",\"channel\":" + js_string_literal(kBridgeChannel) + "}";
    return "(function(perivoBridgeSettings){\n" + std::string(embedded::bridge_script_js()) + "\n})(" + settings + ");\n";
}

std::string event_script_json(std::string_view name, std::string_view payload_json) {
    return "(function(){var d=window.__perivoDeliver;if(typeof d===\"function\")d(" + js_string_literal(name) + "," +
           js_string_literal(payload_json) + ");})();";
}

void append_event_script_value(std::string& out, std::string_view name, std::string_view payload_json) {
    // One call of a global function with one JSON argument: the script
    // engine takes that shape as data (a JSON-with-padding fast path) and
    // never compiles the table into code, which for a table of megabytes
    // cost the web process far more memory than the table itself.
    constexpr std::string_view kOpen = "__perivoDeliverRecord({\"event\":";
    constexpr std::string_view kPayload = ",\"payload\":";
    constexpr std::string_view kClose = "});";
    const std::string quoted = js_string_literal(name);
    out.reserve(out.size() + kOpen.size() + quoted.size() + kPayload.size() + payload_json.size() + kClose.size());
    out.append(kOpen).append(quoted).append(kPayload).append(payload_json).append(kClose);
}

std::string event_script(std::string_view name, const Json& payload) {
    return event_script_json(name, to_compact(payload));
}

bool is_own_page_uri(std::string_view uri) {
    if (!uri.starts_with(kPageOrigin)) return false;
    const std::string_view rest = uri.substr(kPageOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string page_uri(std::string_view page) {
    while (page.starts_with('/')) page.remove_prefix(1);
    return std::string(kPageOrigin) + "/" + std::string(page);
}

Result<CommandCall, Error> parse_bridge_text(std::string_view text, std::string_view window_label) {
    Result<Json, Error> message = parse_json(text);
    if (!message.ok()) return fail(message.error().with_context("unreadable bridge message"));
    return parse_bridge_message(*message, window_label);
}

Result<CommandCall, Error> parse_bridge_message(const Json& message, std::string_view window_label) {
    if (!message.is_object()) return fail(Error::invalid("a bridge message must be an object"));
    const auto command = message.find("command");
    if (command == message.end() || !command->is_string()) {
        return fail(Error::invalid("a bridge message must name its command with a string \"command\""));
    }
    CommandCall call;
    call.name = command->get<std::string>();
    call.window_label = std::string(window_label);
    const auto args = message.find("args");
    if (args == message.end()) {
        call.args = Json::object();
    } else if (args->is_object()) {
        call.args = *args;
    } else {
        return fail(Error::invalid("the arguments of command " + call.name + " must be an object"));
    }
    return call;
}

std::string command_not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

std::string command_unanswered_text(std::string_view name) {
    return "command " + std::string(name) + " was dropped without an answer";
}

void deliver_command(const ShellHandlers& handlers, CommandCall& call) {
    // The dispatcher may have moved `respond` away before failing.
    auto reject = [&call](std::string text) {
        if (call.respond) call.respond(fail(Error::failed(std::move(text))));
    };
    if (!handlers.dispatch) {
        reject(command_not_found_text(call.name));
        return;
    }
    try {
        if (!handlers.dispatch(call)) reject(command_not_found_text(call.name));
    } catch (const std::exception& e) {
        reject("command " + call.name + " failed: " + e.what());
    } catch (...) {
        log_caught("bridge");
        reject("command " + call.name + " failed");
    }
}

CommandAnswer answer_once(CommandAnswer answer, std::string unanswered_error) {
    struct Once {
        CommandAnswer answer;
        std::string unanswered_error;
        std::atomic<bool> done{false};

        void fire(CommandResult result) noexcept {
            if (done.exchange(true)) return;
            try {
                if (answer) answer(std::move(result));
            } catch (...) {
                log_caught("bridge");
                // The answer's own failure has nowhere to go; the call is spent.
            }
        }
        ~Once() {
            if (!done.load()) {
                try {
                    fire(fail(Error::failed(std::move(unanswered_error))));
                } catch (...) {
                    log_caught("bridge");
                }
            }
        }
    };
    auto once = std::make_shared<Once>();
    once->answer = std::move(answer);
    once->unanswered_error = std::move(unanswered_error);
    return [once](CommandResult result) { once->fire(std::move(result)); };
}

}  // namespace perivo
