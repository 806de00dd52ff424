// The page bridge without a toolkit: the script that gives every page its
// `window.perivoBridge`, the script that hands an event to a page, and how a
// page's message becomes a command call and its answer.
//
// The bridge is three verbs: `label` (the window's label), `invoke(command,
// args)` (a Promise of the command's JSON answer, rejected with the error
// text) and `listen(event, handler)` (answers the function that stops
// listening; the handler gets the payload). A page posts the JSON text of
// `{command, args}` to the reply-capable script message handler named
// kBridgeChannel; the shell answers with the JSON text of the value, which the
// bridge parses, or with an error text. JSON text both ways carries every
// JSON value unchanged (a structured clone would not keep an own "__proto__"
// key). Events reach a page by evaluating event_script in it.
//
// Kept apart from the GTK code so that the scripts and the message rules can
// be tested without a display.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "app/shell.hpp"

namespace perivo {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kBridgeChannel = "perivo";

// The scheme and origin the application's own pages are served from.
inline constexpr std::string_view kPageScheme = "perivo";
inline constexpr std::string_view kPageOrigin = "perivo://localhost";

// The user script injected at document start in the top frame of the window
// labelled `label`: the page's bridge (ui/src/bridge.ts, built into
// dist/bridge.js and embedded) called with the window's settings. With `may_listen` false (windows that may not use the
// shell's own operations) `listen` throws instead of subscribing; `label` and
// `invoke` work in every window.
std::string bridge_script(std::string_view label, bool may_listen);

// The script that delivers the event `name` with `payload` to the listeners of
// a page. Both travel only as JS string literals of JSON text, so no text of
// theirs (quotes, "</script>", U+2028, invalid UTF-8) can change the script.
// A page without the bridge ignores it.
std::string event_script(std::string_view name, const Json& payload);
// The same for a payload already written as JSON text (trusted: our own writers).
std::string event_script_json(std::string_view name, std::string_view payload_json);

// Appends to `out` the script that delivers `payload_json` as a script value,
// not as text to parse again: `__perivoDeliverRecord({"event":…,"payload":…});`,
// a shape the page's script engine reads as data without compiling it. A page
// without the bridge gets a ReferenceError and nothing runs. JSON is a valid
// expression, but in an object literal a "__proto__" key sets the prototype:
// only for records whose keys are all the program's own (the session table). `payload_json` must be one
// well-formed JSON value; strings in it may hold any text, U+2028 included.
void append_event_script_value(std::string& out, std::string_view name, std::string_view payload_json);

// `text` as a JavaScript string literal that is also valid JSON: quotes and
// control characters escaped, invalid UTF-8 replaced by U+FFFD, and "<",
// U+2028 and U+2029 written as \u escapes.
std::string js_string_literal(std::string_view text);

// True for an address on the application's own origin ("perivo://localhost"
// followed by nothing, "/", "?" or "#"); the only pages that may navigate,
// post messages and receive events.
bool is_own_page_uri(std::string_view uri);

// The address the window's page is loaded from: `page` ("index.html",
// "/index.html?view=flow") on the application's own origin.
std::string page_uri(std::string_view page);

// Reads the text a page's bridge posted in the window `window_label`: JSON
// (depth-limited like all outside input) of the shape parse_bridge_message
// accepts.
Result<CommandCall, Error> parse_bridge_text(std::string_view text, std::string_view window_label);

// Reads a message posted by a page in the window `window_label`: an object
// with a string "command" and, when present, an object "args" (absent means
// {}). Anything else is refused with a text saying what is wrong. The call's
// `respond` is left empty for the caller to fill.
Result<CommandCall, Error> parse_bridge_message(const Json& message, std::string_view window_label);

// The shell's own rejection of a command nobody knows, and of one whose
// handler dropped it without answering.
std::string command_not_found_text(std::string_view name);
std::string command_unanswered_text(std::string_view name);

// Hands `call` to handlers.dispatch. A name the dispatcher does not know (it
// answers false), a missing dispatcher or a dispatcher that throws answers
// the call with an error text. `call.respond` must be set.
void deliver_command(const ShellHandlers& handlers, CommandCall& call);

using CommandAnswer = std::function<void(CommandResult)>;

// Wraps `answer` so that it acts once, from any thread: later calls are
// ignored, and when the last copy of the wrapper is dropped without an answer
// it answers with the error `unanswered_error`, so a page never waits for a
// call its handler forgot. Exceptions from `answer` are swallowed.
CommandAnswer answer_once(CommandAnswer answer, std::string unanswered_error);

}  // namespace perivo
