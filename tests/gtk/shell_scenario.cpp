// The test page and the X tools of the scenarios on a real X server.
#include "shell_scenario.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status
#undef None

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace perivo::gtk_test {

// Whether a thread of this process has the name `name` (/proc/self/task/*/comm).
bool has_thread_named(const std::string& name) {
    // The error_code overload makes a missing or unreadable /proc/self/task end the loop with no
    // entries, so the result is false instead of an exception.
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // getline drops the newline that ends the comm file, so the name can be compared exactly;
        // Linux stores thread names of at most 15 bytes, so a longer `name` never matches.
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

// This is the page the windows load as "index.html"; it pulls in /style.css and /app.js, and
// read_test_asset serves both.
constexpr const char* kIndexHtml = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>test</title>
<link rel="stylesheet" href="/style.css">
<script type="module" src="/app.js"></script>
</head><body><div id="root">Perivo bridge test</div></body></html>
)";

// app.js fetches this stylesheet and reports cssOk only if the text contains this background
// colour.
constexpr const char* kStyleCss = R"(html, body { margin: 0; background: #1f7a4d; color: #fff;
  font: bold 20px sans-serif; }
#root { padding: 8px; })";

// Every step reports back through the bridge; the native side decides what
// comes next. Imported as a module, so module loading from the scheme works.
constexpr const char* kAppJs = R"JS(
const bridge = window.perivoBridge;
const report = (step, data) => bridge.invoke("report", { step, data: data === undefined ? null : data });

async function panel() {
  // Whole-state tables: the first keeps the page busy for a while, as a big
  // table on a loaded machine does.
  bridge.listen("table", (table) => {
    report("table", table.n);
    if (table.n === 1) { const until = Date.now() + 3000; while (Date.now() < until) {} }
  });
  bridge.listen("after-tables", () => report("after-tables", null));
  const css = await fetch("/style.css");
  let missing;
  try { await fetch("/missing.txt"); missing = "found"; } catch (e) { missing = "refused"; }
  await report("assets", { css: css.headers.get("content-type"), cssOk: (await css.text()).includes("#1f7a4d"), missing });

  bridge.listen("ping", (payload) => { bridge.invoke("second", { got: payload }); });
  const stop = bridge.listen("ping", () => report("stopped-listener-heard", null));
  stop();
  const first = await bridge.invoke("first", { n: 1 });
  await report("first-answer", first);
  try { await bridge.invoke("no_such_command", {}); await report("unknown", "resolved"); }
  catch (e) { await report("unknown", e); }
  try { await bridge.invoke("dropped", {}); await report("dropped", "resolved"); }
  catch (e) { await report("dropped", e); }

  // about:blank would replace this page at once if the shell let it.
  const before = location.href;
  location.href = "about:blank";
  setTimeout(() => report("after-navigation", { href: location.href, before }), 700);
}

async function main() {
  const label = bridge.label;
  let listenError = null;
  try {
    bridge.listen("broadcast", (payload) => report("broadcast-seen", { label, payload }));
  } catch (e) {
    listenError = e.message;
  }
  await report("loaded", { label, listenError, dark: getComputedStyle(document.documentElement).colorScheme });
  if (label === "panel") await panel();
}
main().catch((e) => report("page-error", String(e && e.stack || e)));
)JS";

// Only three paths are served. Any other path gets nullopt, including the "/missing.txt" that
// app.js fetches, and the page reports that fetch as "refused".
std::optional<std::string> read_test_asset(std::string_view path) {
    if (path == "/index.html") return kIndexHtml;
    if (path == "/style.css") return kStyleCss;
    if (path == "/app.js") return kAppJs;
    return std::nullopt;
}

// The type is chosen by suffix alone, so "/app.js" gets text/javascript, which browsers require
// for module scripts, and "/missing.txt" falls through to application/octet-stream.
std::string_view test_content_type(std::string_view path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".js")) return "text/javascript";
    return "application/octet-stream";
}

// Only the panel and flow pages may listen. For any other label, app.js catches the error that
// listen throws and reports its message as listenError in its "loaded" report.
bool test_may_listen(std::string_view label) { return label == "panel" || label == "flow"; }

// The context describes the panel window only; the flow window's description comes from
// flow_description.
ApplicationContext test_context() {
    ApplicationContext context;
    context.identity = {"Perivo", "0.1.0", "dev.perivo.app", "test", "perivo"};
    WindowDescription& panel = context.panel_window;
    panel.label = "panel";
    panel.title = "Perivo test panel";
    panel.page = "index.html";
    panel.width = 58;
    panel.height = 240;
    panel.resizable = false;
    panel.decorated = false;
    panel.transparent = true;
    panel.always_on_top = true;
    panel.visible_on_all_workspaces = true;
    panel.skip_taskbar = true;
    panel.focused = false;
    panel.accept_first_mouse = true;
    panel.shadow = false;
    return context;
}

WindowDescription flow_description() {
    WindowDescription flow;
    flow.label = "flow";
    flow.title = "Perivo test flow";
    flow.width = 900;
    flow.height = 640;
    // The window is described at 900 by 640, with 560 by 420 as the least size it may be given.
    flow.min_width = 560;
    flow.min_height = 420;
    flow.dark = true;
    return flow;
}

// Reads the command's standard output until end of file; standard error is kept only where the
// command redirects it. If popen fails, the result is empty, the same as a command that prints
// nothing.
std::string run_capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        std::size_t n = 0;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

// The X window id of the toplevel whose title is exactly `title`.
std::optional<unsigned long> find_x_window(const std::string& title) {
    // Polls up to 50 times, 100 ms apart, about five seconds in all, because the window may not be
    // mapped yet. The ^ and $ anchors make the title match whole; if several windows match, stoul
    // parses only the first id, stopping at the newline.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::string out = run_capture("xdotool search --name '^" + title + "$' 2>/dev/null");
        if (!out.empty()) return std::stoul(out);
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

// The 2>&1 puts xprop's error text into the captured output, so the checks' searches see it as
// well.
std::string xprop(unsigned long window) { return run_capture("xprop -id " + std::to_string(window) + " 2>&1"); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts lines that equal `line` exactly; for example, "a\nb\na" with "a" gives 2. A trailing
// newline adds no empty line, because the loop stops once start reaches the end.
std::size_t count_lines(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, end - start, line) == 0) ++n;
        start = end + 1;
    }
    return n;
}

// GDK's integer scale (GDK_SCALE), which the test is also run with at 2:
// every size the shell answers is in physical pixels, so it scales too.
std::uint32_t gdk_scale() {
    // An unset value gives 1, and so does a non-numeric one (atoi returns 0) or a negative one;
    // "2" gives 2.
    const char* scale = std::getenv("GDK_SCALE");
    const int value = scale ? std::atoi(scale) : 1;
    return value > 0 ? static_cast<std::uint32_t>(value) : 1;
}

// For example, hint_size("minimum", 560, 420) builds "program specified minimum size: 560 by 420",
// a line the checks look for in xprop's output.
std::string hint_size(const char* which, std::uint32_t width, std::uint32_t height) {
    return std::string("program specified ") + which + " size: " + std::to_string(width) + " by " +
           std::to_string(height);
}

// Asks the window to close the way a window manager's close button does.
void send_delete_window(unsigned long window) {
    ::Display* display = XOpenDisplay(nullptr);
    // Without a reachable X display, nothing is sent.
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // This is the ICCCM close request: a WM_PROTOCOLS client message whose first 32-bit datum is
    // the WM_DELETE_WINDOW atom.
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // The event goes straight to the window with no event mask, and XFlush sends the request
    // before the connection is closed.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

}  // namespace perivo::gtk_test
