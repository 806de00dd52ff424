// The page bridge without a display: message shapes, command delivery and
// answers, and the two scripts run for real in Node with a stand-in window.
#include "app/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine/session_table.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using testing::TempDir;

// ---------------------------------------------------------------------------
// Message shapes

struct MessageCase {
    const char* name;
    const char* message;
    const char* error_part;  // null when the message is accepted
    const char* command;
    const char* args;
};

class ParseBridgeMessage : public ::testing::TestWithParam<MessageCase> {};

// Each message text is valid JSON, so the parse step only exercises parse_bridge_message with the
// label "panel". A rejection must carry `error_part` somewhere in its text. An accepted call must
// keep the command name, the args and the label it was given.
TEST_P(ParseBridgeMessage, AcceptsOnlyTheBridgeShape) {
    const MessageCase& c = GetParam();
    auto json = parse_json(c.message);
    ASSERT_TRUE(json.ok()) << json.error().text();
    auto call = parse_bridge_message(*json, "panel");
    // Rejected cases return before the field checks, so their null `command` and `args` are never
    // read.
    if (c.error_part) {
        ASSERT_FALSE(call.ok());
        EXPECT_NE(call.error().text().find(c.error_part), std::string::npos) << call.error().text();
        return;
    }
    ASSERT_TRUE(call.ok()) << call.error().text();
    EXPECT_EQ(call->name, c.command);
    // Args are compared as parsed JSON, so key order and spacing do not matter. The "NoArgs" case
    // shows that a missing "args" becomes an empty object.
    EXPECT_EQ(call->args, Json::parse(c.args));
    EXPECT_EQ(call->window_label, "panel");
    // Parsing attaches no answer function; the caller must set `respond` before the call is
    // delivered.
    EXPECT_FALSE(call->respond);
}

// The name generator uses each case's `name` as the test name, so every name must be unique and a
// valid identifier. The rejected cases show that "args", when present, must be an object: null, an
// array or a string fails with the command named in the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBridgeMessage,
    ::testing::Values(
        MessageCase{"WithArgs", R"({"command":"set_width","args":{"width":400,"save":true}})", nullptr, "set_width",
                    R"({"width":400,"save":true})"},
        MessageCase{"NoArgs", R"({"command":"get_status"})", nullptr, "get_status", "{}"},
        MessageCase{"ExtraKeysIgnored", R"({"command":"x","args":{},"id":7})", nullptr, "x", "{}"},
        MessageCase{"NameKeptAsGiven", R"({"command":"Get Status \"x\""})", nullptr, "Get Status \"x\"", "{}"},
        MessageCase{"NotAnObject", R"(["get_status"])", "must be an object", nullptr, nullptr},
        MessageCase{"PlainString", R"("get_status")", "must be an object", nullptr, nullptr},
        MessageCase{"NoCommand", R"({"args":{}})", "\"command\"", nullptr, nullptr},
        MessageCase{"CommandNotString", R"({"command":42})", "\"command\"", nullptr, nullptr},
        MessageCase{"ArgsArray", R"({"command":"x","args":[1]})", "arguments of command x", nullptr, nullptr},
        MessageCase{"ArgsNull", R"({"command":"x","args":null})", "arguments of command x", nullptr, nullptr},
        MessageCase{"ArgsString", R"({"command":"x","args":"{}"})", "arguments of command x", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Own origin

TEST(IsOwnPageUri, OnlyTheApplicationOrigin) {
    // The scheme must be "perivo" and the host exactly "localhost", with a path, a query or
    // nothing after it. A longer host, a user part or a port is refused. The data URI shows the
    // origin is matched at the start of the text, not anywhere inside it.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"perivo://localhost/index.html", true},
        {"perivo://localhost/index.html?view=flow#x", true},
        {"perivo://localhost", true},
        {"perivo://localhost/", true},
        {"perivo://localhost?x", true},
        {"perivo://localhost.example.com/index.html", false},
        {"perivo://localhost@example.com/", false},
        {"perivo://localhost:8080/", false},
        {"perivo://other/index.html", false},
        {"http://localhost/index.html", false},
        {"about:blank", false},
        {"", false},
        {"data:text/html,perivo://localhost/", false},
    };
    // The URI is streamed on failure so the failing case can be identified.
    for (const auto& [uri, own] : cases) EXPECT_EQ(is_own_page_uri(uri), own) << uri;
}

TEST(ParseBridgeText, ReadsOnlyBoundedJson) {
    // "__proto__" stays an ordinary key in the parsed args, not special in any way.
    auto call = parse_bridge_text(R"({"command":"get_status","args":{"__proto__":{"x":1}}})", "flow");
    ASSERT_TRUE(call.ok()) << call.error().text();
    EXPECT_EQ(call->name, "get_status");
    EXPECT_EQ(call->window_label, "flow");
    EXPECT_TRUE(call->args.contains("__proto__"));

    // These are a truncated object, a bare word, empty text and 200 levels of nested arrays. All
    // four count as unreadable, so nesting depth is limited somewhere below 200.
    for (const std::string& text : {std::string("{\"command\":"), std::string("get_status"), std::string(""),
                                    std::string(200, '[') + std::string(200, ']')}) {
        auto bad = parse_bridge_text(text, "flow");
        ASSERT_FALSE(bad.ok()) << text;
        // `rfind(prefix, 0) == 0` is a starts-with check.
        EXPECT_EQ(bad.error().text().rfind("unreadable bridge message: ", 0), 0u) << bad.error().text();
    }
    // Readable JSON of the wrong shape gets the shape error alone, without the "unreadable"
    // prefix.
    auto shape = parse_bridge_text("[]", "flow");
    ASSERT_FALSE(shape.ok());
    EXPECT_EQ(shape.error().text(), "a bridge message must be an object");
}

TEST(PageUri, PutsThePageOnTheOwnOrigin) {
    // A leading slash is not doubled: "index.html" and "/index.html?..." both end up after exactly
    // one slash.
    EXPECT_EQ(page_uri("index.html"), "perivo://localhost/index.html");
    EXPECT_EQ(page_uri("/index.html?view=flow"), "perivo://localhost/index.html?view=flow");
    // A path starting with "//" must not become a new host; the result still passes the origin
    // check.
    EXPECT_TRUE(is_own_page_uri(page_uri("//evil.example/x")));
}

// ---------------------------------------------------------------------------
// Delivery and answers

struct Recorder {
    // Answers are kept in arrival order. `answer()` captures `this`, so the Recorder must outlive
    // every copy of the function it hands out.
    std::vector<CommandResult> answers;
    CommandAnswer answer() {
        return [this](CommandResult r) { answers.push_back(std::move(r)); };
    }
};

// Builds a call for the "panel" window with empty object args; tests overwrite `args` where they
// need to.
CommandCall call_named(std::string name, CommandAnswer respond) {
    CommandCall call;
    call.name = std::move(name);
    call.args = Json::object();
    call.window_label = "panel";
    call.respond = std::move(respond);
    return call;
}

// The dispatcher returns false, so deliver_command itself answers "not found". The name goes into
// that text unescaped, quotes included. `dispatched` proves the dispatcher is consulted exactly
// once.
TEST(DeliverCommand, UnknownCommandIsRejectedWithTheNameAsGiven) {
    Recorder rec;
    int dispatched = 0;
    ShellHandlers handlers;
    handlers.dispatch = [&](CommandCall&) {
        ++dispatched;
        return false;
    };
    auto call = call_named("no_such \"thing\"", rec.answer());
    deliver_command(handlers, call);
    EXPECT_EQ(dispatched, 1);
    ASSERT_EQ(rec.answers.size(), 1u);
    ASSERT_FALSE(rec.answers[0].ok());
    EXPECT_EQ(rec.answers[0].error().text(), "command no_such \"thing\" not found");
}

// When the dispatcher claims the call, deliver_command adds no answer of its own: the one recorded
// answer is the handler's.
TEST(DeliverCommand, KnownCommandAnswersThroughItsHandlerOnly) {
    Recorder rec;
    ShellHandlers handlers;
    handlers.dispatch = [](CommandCall& call) {
        call.respond(JsonText(Json{{"echo", call.args}, {"from", call.window_label}}));
        return true;
    };
    auto call = call_named("echo", rec.answer());
    call.args = Json{{"n", 1}};
    deliver_command(handlers, call);
    ASSERT_EQ(rec.answers.size(), 1u);
    ASSERT_TRUE(rec.answers[0].ok());
    // The answer text is the compact JSON serialization of what the handler passed.
    EXPECT_EQ(rec.answers[0]->text, to_compact(Json{{"echo", {{"n", 1}}}, {"from", "panel"}}));
}

TEST(DeliverCommand, FailuresOfTheDispatcherBecomeErrorTexts) {
    {
        Recorder rec;
        auto call = call_named("anything", rec.answer());
        // A default ShellHandlers has no dispatcher, which is reported the same way as an unknown
        // command.
        deliver_command(ShellHandlers{}, call);  // no dispatcher at all
        ASSERT_EQ(rec.answers.size(), 1u);
        EXPECT_EQ(rec.answers[0].error().text(), "command anything not found");
    }
    {
        Recorder rec;
        ShellHandlers handlers;
        handlers.dispatch = [](CommandCall&) -> bool { throw std::runtime_error("boom"); };
        auto call = call_named("explode", rec.answer());
        deliver_command(handlers, call);
        ASSERT_EQ(rec.answers.size(), 1u);
        // An exception from the dispatcher becomes "command <name> failed: <what()>".
        EXPECT_EQ(rec.answers[0].error().text(), "command explode failed: boom");
    }
    {
        // A dispatcher that takes the answer away and then fails must not
        // make the shell call an empty function.
        ShellHandlers handlers;
        // `kept` holds the moved answer past the throw and is never called; it is a plain
        // recorder, so destroying it answers nothing either.
        CommandAnswer kept;
        handlers.dispatch = [&](CommandCall& call) -> bool {
            kept = std::move(call.respond);
            call.respond = nullptr;
            throw std::runtime_error("late");
        };
        Recorder rec;
        auto call = call_named("moved", rec.answer());
        // deliver_command must test `respond` before answering the failure; calling the nulled
        // function would throw std::bad_function_call.
        EXPECT_NO_THROW(deliver_command(handlers, call));
        EXPECT_TRUE(rec.answers.empty());
    }
}

// Copies of an answer_once function share one state. Here `copy` answers 1 first, so the later
// value 2 and the late error are both ignored.
TEST(AnswerOnce, AnswersExactlyOnceAndRejectsWhenDropped) {
    Recorder rec;
    {
        auto respond = answer_once(rec.answer(), "dropped");
        auto copy = respond;
        copy(JsonText(Json(1)));
        respond(JsonText(Json(2)));
        respond(fail(Error::failed("late error")));
    }
    ASSERT_EQ(rec.answers.size(), 1u);
    EXPECT_EQ(rec.answers[0]->text, "1");

    rec.answers.clear();
    {
        // No copy is ever called. When the last copy is destroyed at the end of this block, it
        // answers with the failure text it was built with; the expected string below shows the
        // format command_unanswered_text produces.
        auto respond = answer_once(rec.answer(), command_unanswered_text("forgotten"));
        auto copy = respond;  // the last copy to go answers
    }
    ASSERT_EQ(rec.answers.size(), 1u);
    ASSERT_FALSE(rec.answers[0].ok());
    EXPECT_EQ(rec.answers[0].error().text(), "command forgotten was dropped without an answer");
}

// Each round, four threads call their own copies at once, and exactly one call may reach the inner
// function. Fifty rounds therefore total 50. The count also shows that destroying an
// already-answered function adds no "dropped" answer.
TEST(AnswerOnce, ManyThreadsRacingStillAnswerOnce) {
    std::atomic<int> answered{0};
    for (int round = 0; round < 50; ++round) {
        auto respond = answer_once([&](CommandResult) { ++answered; }, "dropped");
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back([respond, i] { respond(JsonText(Json(i))); });
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(answered.load(), 50);
}

TEST(AnswerOnce, DroppedThroughDeliverCommand) {
    Recorder rec;
    ShellHandlers handlers;
    // The dispatcher returns true without answering, so deliver_command sends no "not found" and
    // the call keeps its answer function alive.
    handlers.dispatch = [](CommandCall&) { return true; };  // claims it, never answers
    {
        auto call = call_named("lazy", answer_once(rec.answer(), command_unanswered_text("lazy")));
        deliver_command(handlers, call);
        // Nothing is answered while `call` lives. The dropped-answer failure arrives only when
        // `call` is destroyed at the closing brace.
        EXPECT_TRUE(rec.answers.empty());
    }
    ASSERT_EQ(rec.answers.size(), 1u);
    EXPECT_EQ(rec.answers[0].error().text(), "command lazy was dropped without an answer");
}

// ---------------------------------------------------------------------------
// Script text

TEST(JsStringLiteral, EscapesWhatCouldEndOrBreakAScript) {
    // The text holds a quote, an apostrophe, a backslash, a script end tag, a comment opener,
    // U+2028, U+2029, a newline and the invalid byte 0xFF.
    const std::string text = "a\"b'c\\d</script><!--\xE2\x80\xA8\xE2\x80\xA9\n\xFF";
    const std::string lit = js_string_literal(text);
    // Every '<' is escaped, so neither "</script>" nor "<!--" survives in raw form.
    EXPECT_EQ(lit.find('<'), std::string::npos);
    EXPECT_EQ(lit.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(lit.find("\xE2\x80\xA9"), std::string::npos);
    EXPECT_EQ(lit.find('\n'), std::string::npos);
    // Still JSON, reading back as the text with the bad byte replaced.
    auto back = parse_json(lit);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->get<std::string>(), "a\"b'c\\d</script><!--\xE2\x80\xA8\xE2\x80\xA9\n\xEF\xBF\xBD");
}

TEST(BridgeScript, LabelCannotEscapeItsLiteral) {
    // The label tries to close its string and add a statement, and it includes a placeholder-like
    // token.
    const std::string label = "x\";window.hacked=1;\"__MAY_LISTEN__</script>";
    const std::string script = bridge_script(label, false);
    // The script must hold the label only as its escaped literal, with the injected statement
    // absent and no unfilled "__LABEL__" left behind.
    EXPECT_NE(script.find(js_string_literal(label)), std::string::npos);
    EXPECT_EQ(script.find("window.hacked=1;\""), std::string::npos);
    EXPECT_EQ(script.find("__LABEL__"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The scripts in a JavaScript engine

std::optional<std::string> find_node() {
    // Only these two directories are searched, not PATH, and the file must be executable. A null
    // result makes the Node test skip instead of fail.
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        std::string path = std::string(dir) + "/node";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

// Loads the bridge into stand-in windows (one per Node realm, with a stub
// message handler that answers from a queue), drives invoke/listen and the
// event scripts, and prints what the page side saw as one JSON object.
constexpr const char* kHarness = R"JS(
const fs = require("fs");
const vm = require("vm");
const input = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const out = { errors: [] };

function makeWindow(replies, withChannel) {
  const ctx = { posted: [] };
  ctx.window = ctx;
  ctx.console = { error: (e) => out.errors.push(String(e && e.message || e)) };
  if (withChannel) {
    ctx.webkit = { messageHandlers: { perivo: { postMessage(m) {
      ctx.posted.push(typeof m === "string" ? JSON.parse(m) : { notText: true });
      const r = replies.shift();
      return "ok" in r ? Promise.resolve(r.ok) : Promise.reject(new Error(r.error));
    } } } };
  }
  vm.createContext(ctx);
  return ctx;
}
const plain = (v) => v === undefined ? "undefined" : JSON.parse(JSON.stringify(v));

(async () => {
  const w = makeWindow([{ ok: input.firstAnswer }, { error: "command nope not found" }, { ok: "null" }, { ok: "{not json" }, { ok: "1" }], true);
  vm.runInContext(input.bridge, w);
  const bridge = w.perivoBridge;
  vm.runInContext(input.bridge, w);  // a second injection keeps the first bridge
  out.sameBridge = w.perivoBridge === bridge;
  out.label = bridge.label;
  out.keys = Object.keys(bridge);
  out.frozen = Object.isFrozen(bridge);
  out.first = plain(await bridge.invoke("first", { a: 1, nested: { b: [true, null] } }));
  try { await bridge.invoke("nope", {}); out.nope = "resolved"; } catch (e) { out.nope = e; }
  out.noargs = plain(await bridge.invoke("noargs"));
  try { await bridge.invoke("badjson", null); out.badjson = "resolved"; } catch (e) { out.badjson = typeof e; }
  try { await bridge.invoke(42); out.badName = "resolved"; } catch (e) { out.badName = e; }
  out.proto = plain(await bridge.invoke("proto", JSON.parse('{"__proto__":{"x":1}}')));
  const cyclic = {};
  cyclic.self = cyclic;
  try { await bridge.invoke("cyclic", cyclic); out.cyclic = "resolved"; } catch (e) { out.cyclic = typeof e; }
  out.posted = w.posted;

  const got = [];
  const stopA = bridge.listen(input.eventName, (p) => got.push(["a", plain(p), Object.prototype.hasOwnProperty.call(p, "__proto__")]));
  bridge.listen(input.eventName, () => { throw new Error("listener failed"); });
  bridge.listen(input.eventName, (p) => got.push(["b", plain(p)]));
  bridge.listen("other", () => got.push(["other"]));
  vm.runInContext(input.event, w);
  stopA();
  stopA();
  vm.runInContext(input.event, w);
  vm.runInContext(input.unheard, w);
  out.got = got;
  out.polluted = vm.runInContext("({}).polluted === undefined && Object.prototype.polluted === undefined", w) ? "no" : "yes";
  out.deliverHidden = !Object.keys(w).includes("__perivoDeliver") && !Object.keys(w).includes("__perivoDeliverRecord");

  const records = [];
  bridge.listen("sessions", (p) => records.push([plain(p), Array.isArray(p)]));
  vm.runInContext(input.valueEvent, w);

  const r = makeWindow([{ ok: "\"fine\"" }], true);
  vm.runInContext(input.refused, r);
  try { r.perivoBridge.listen("x", () => {}); out.refusedListen = "allowed"; } catch (e) { out.refusedListen = e.message; }
  out.refusedLabel = r.perivoBridge.label;
  out.refusedInvoke = plain(await r.perivoBridge.invoke("still_works", {}));

  const bare = makeWindow([], false);
  vm.runInContext(input.event, bare);
  vm.runInContext(input.bridge, bare);
  try { await bare.perivoBridge.invoke("x"); out.bare = "resolved"; } catch (e) { out.bare = e; }
  vm.runInContext(input.event, bare);
  vm.runInContext(input.valueEvent, bare);
  out.bareSurvived = true;
  out.records = records;
  process.stdout.write(JSON.stringify(out));
})().catch((e) => { process.stdout.write(JSON.stringify({ crashed: String(e && e.stack || e) })); });
)JS";

// Reads the whole file as bytes. If the file cannot be opened, the result is the empty string,
// which keeps the failure messages below printable.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(BridgeScriptsInNode, InvokeListenAndEventsBehaveAsAPageSeesThem) {
    const auto node = find_node();
    if (!node) GTEST_SKIP() << "node is not installed";

    // The event name holds a quote, an apostrophe, a script end tag and U+2028, so every way of
    // breaking out of a literal is tried at once.
    const std::string event_name = "ev\"'</script>\xE2\x80\xA8";
    // The payload carries a "__proto__" key, script tags, template-literal characters, line
    // separators, an invalid byte and mixed numbers. Only the invalid byte should change on the
    // way to the page.
    Json payload = {
        {"__proto__", {{"polluted", true}}},
        {"s", "</script><script>window.x=1</script>"},
        {"q", "'\"\\`${x}"},
        {"ls",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c"},
        {"bad", "x\xFFy"},
        {"n", {1, 2.5, -3, nullptr, true}},
    };
    Json expected_payload = payload;
    expected_payload["bad"] = "x\xEF\xBF\xBDy";

    // The session table travels as a script value: any text inside its
    // strings (quotes, a line separator, bytes that are not UTF-8) arrives
    // as written, and the listener gets the array itself.
    Session record = make_session("s\"1", 1);
    record.prompt = "'\"\\`${x}</script>\xE2\x80\xA8\xE2\x80\xA9\n";
    record.message = "x\xFFy";
    // The record's id and prompt hold text that would break a script if copied raw, and its
    // message holds an invalid byte.
    const std::string record_json = sessions_json({record});
    // The buffer starts with a marker so the test can show that the script is appended, not
    // written over the buffer.
    std::string value_event = "/* kept */";
    append_event_script_value(value_event, "sessions", record_json);
    EXPECT_TRUE(value_event.starts_with("/* kept */")) << "appended to what the buffer held";
    // One call with one JSON argument: the shape the script engine reads as
    // data instead of compiling a multi-megabyte literal into code.
    {
        const std::string call = value_event.substr(std::string_view("/* kept */").size());
        constexpr std::string_view kCall = "__perivoDeliverRecord(";
        // The appended part must be exactly one "__perivoDeliverRecord(" call with a single JSON
        // argument, ended by ");".
        ASSERT_TRUE(call.starts_with(kCall) && call.ends_with(");")) << call;
        auto argument = parse_json(std::string_view(call).substr(kCall.size(), call.size() - kCall.size() - 2));
        ASSERT_TRUE(argument.ok()) << call;
        EXPECT_EQ((*argument)["event"], "sessions");
    }

    // Each script goes to Node as a string inside one input object. "refused" is a bridge whose
    // window may not listen, and "unheard" fires an event that has no listeners.
    TempDir dir;
    const Json input = {
        {"valueEvent", value_event},
        {"bridge", bridge_script("panel \"one\" </script>\xE2\x80\xA8", true)},
        {"refused", bridge_script("other", false)},
        {"event", event_script(event_name, payload)},
        {"unheard", event_script("nobody", Json(nullptr))},
        {"eventName", event_name},
        {"firstAnswer", to_compact(Json{{"x", {1, 2}}, {"s", "\xE2\x80\xA8</script>"}})},
    };
    {
        // The inner scope closes both streams, so the files are flushed before Node reads them.
        std::ofstream(dir / "input.json") << to_compact(input);
        std::ofstream(dir / "harness.js") << kHarness;
    }
    const std::string cmd = *node + " " + (dir / "harness.js").string() + " " + (dir / "input.json").string() + " > " +
                            (dir / "out.json").string() + " 2> " + (dir / "err.txt").string();
    // The harness catches its own failures and writes a "crashed" key instead, so a zero exit
    // still needs the check below.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(dir / "err.txt");
    auto parsed = parse_json(read_file(dir / "out.json"));
    ASSERT_TRUE(parsed.ok()) << parsed.error() << read_file(dir / "err.txt");
    const Json& out = *parsed;
    ASSERT_FALSE(out.contains("crashed")) << out["crashed"];

    // Injecting the bridge twice keeps the first one. The bridge exposes exactly label, invoke and
    // listen, in that order, and is frozen.
    EXPECT_EQ(out["sameBridge"], true);
    EXPECT_EQ(out["label"], "panel \"one\" </script>\xE2\x80\xA8");
    EXPECT_EQ(out["keys"], (Json{"label", "invoke", "listen"}));
    EXPECT_EQ(out["frozen"], true);
    EXPECT_EQ(out["first"], (Json{{"x", {1, 2}}, {"s", "\xE2\x80\xA8</script>"}}));
    EXPECT_EQ(out["nope"], "command nope not found");
    // The third queued reply is the text "null", so it resolves to null.
    EXPECT_EQ(out["noargs"], nullptr);
    // The reply "{not json" cannot be parsed, so the promise rejects with a string.
    EXPECT_EQ(out["badjson"], "string");
    EXPECT_EQ(out["badName"], "the command name must be a string");
    // A non-string name and a cyclic argument are refused before anything is posted, so five calls
    // appear here. Calls with no args or null args are posted without an "args" key.
    EXPECT_EQ(out["posted"], Json::parse(R"([
        {"command":"first","args":{"a":1,"nested":{"b":[true,null]}}},
        {"command":"nope","args":{}},
        {"command":"noargs"},
        {"command":"badjson"},
        {"command":"proto","args":{"__proto__":{"x":1}}}])"));
    // Refused calls take no reply from the queue, so "proto" gets the fifth reply, "1", not the
    // fourth.
    EXPECT_EQ(out["proto"], 1);
    EXPECT_EQ(out["cyclic"], "string");  // rejected with a text, nothing posted

    // Both listeners got the exact payload ("__proto__" as an own key); the
    // throwing one did not stop the other; after stopping "a" only "b" hears.
    const Json got = out["got"];
    // The first event reaches "a" and "b". Stopping "a" twice is harmless, so the second event
    // reaches only "b", and "unheard" reaches nobody: three entries.
    ASSERT_EQ(got.size(), 3u) << got;
    EXPECT_EQ(got[0], (Json{"a", expected_payload, true}));
    EXPECT_EQ(got[1], (Json{"b", expected_payload}));
    EXPECT_EQ(got[2], (Json{"b", expected_payload}));
    // The throwing listener logs once per event, two in all, without stopping the listeners after
    // it.
    EXPECT_EQ(out["errors"], (Json{"listener failed", "listener failed"}));
    EXPECT_EQ(out["polluted"], "no");
    // Neither delivery function is an enumerable property of the window.
    EXPECT_EQ(out["deliverHidden"], true);

    // A window refused listening gets a throw from listen, but invoke still works for it.
    EXPECT_EQ(out["refusedListen"], "window \"other\" may not listen to events");
    EXPECT_EQ(out["refusedLabel"], "other");
    EXPECT_EQ(out["refusedInvoke"], "fine");
    // Without the native message handler, invoke rejects. Event scripts run before and after the
    // bridge is injected do not throw.
    EXPECT_EQ(out["bare"], "the native side of the bridge is missing");
    EXPECT_EQ(out["bareSurvived"], true);
    ASSERT_EQ(out["records"].size(), 1u) << out["records"];
    // The record listener gets the parsed session table, and the table arrives as an actual array.
    EXPECT_EQ(out["records"][0], (Json{*parse_json(record_json), true}));
}

TEST(EventScript, CarriesNoRawTextOfNameOrPayload) {
    // An escaped name and payload leave no "</" and no line separator anywhere in the event
    // script.
    const std::string script = event_script("</script>", Json{{"k", "</script>\xE2\x80\xA8\xE2\x80\xA9"}});
    EXPECT_EQ(script.find("</"), std::string::npos);
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);
}

}  // namespace
}  // namespace perivo
