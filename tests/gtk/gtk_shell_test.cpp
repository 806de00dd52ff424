// The GTK window shell on a real X server (run by run_under_xvfb.sh): a test
// page in WebKit talks to native code through the bridge, and the windows'
// X11 properties, geometry and pointer are read back with the X tools.
//
// One scenario per process: GTK can be opened only once, so the whole run is
// driven by a thread that acts through the shell interface and waits for
// what the pages report, while the main thread runs the loop.
#include "platform/gtk/gtk_shell.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status
#undef None

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge.hpp"
#include "session_bus.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// The test page

// Whether a thread of this process has the name `name` (/proc/self/task/*/comm).
bool has_thread_named(const std::string& name) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

constexpr const char* kIndexHtml = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>test</title>
<link rel="stylesheet" href="/style.css">
<script type="module" src="/app.js"></script>
</head><body><div id="root">Perivo bridge test</div></body></html>
)";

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

std::optional<std::string> read_test_asset(std::string_view path) {
    if (path == "/index.html") return kIndexHtml;
    if (path == "/style.css") return kStyleCss;
    if (path == "/app.js") return kAppJs;
    return std::nullopt;
}

std::string_view test_content_type(std::string_view path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".js")) return "text/javascript";
    return "application/octet-stream";
}

bool test_may_listen(std::string_view label) { return label == "panel" || label == "flow"; }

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
    flow.min_width = 560;
    flow.min_height = 420;
    flow.dark = true;
    return flow;
}

// The indicator is given the bytes as a file; nothing here decodes them.

// ---------------------------------------------------------------------------
// Helpers

// What the pages report, by step, recorded on the main thread and awaited by
// the driver thread.
class Reports {
public:
    void add(const std::string& step, Json data) {
        {
            std::lock_guard lock(mutex_);
            steps_[step].push_back(std::move(data));
            order_.push_back(step);
        }
        changed_.notify_all();
    }
    // The `index`-th report of `step`, waiting up to `limit` for it.
    std::optional<Json> wait(const std::string& step, std::size_t index = 0, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return steps_[step].size() > index; })) return std::nullopt;
        return steps_[step][index];
    }
    std::size_t count(const std::string& step) {
        std::lock_guard lock(mutex_);
        return steps_[step].size();
    }
    std::vector<Json> all(const std::string& step) {
        std::lock_guard lock(mutex_);
        return steps_[step];
    }
    // Where the `index`-th report of `step` came among all reports.
    std::size_t position(const std::string& step, std::size_t index = 0) {
        std::lock_guard lock(mutex_);
        std::size_t seen = 0;
        for (std::size_t at = 0; at < order_.size(); ++at) {
            if (order_[at] == step && seen++ == index) return at;
        }
        return order_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::vector<Json>> steps_;
    std::vector<std::string> order_;
};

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
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::string out = run_capture("xdotool search --name '^" + title + "$' 2>/dev/null");
        if (!out.empty()) return std::stoul(out);
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

std::string xprop(unsigned long window) { return run_capture("xprop -id " + std::to_string(window) + " 2>&1"); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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
    const char* scale = std::getenv("GDK_SCALE");
    const int value = scale ? std::atoi(scale) : 1;
    return value > 0 ? static_cast<std::uint32_t>(value) : 1;
}

std::string hint_size(const char* which, std::uint32_t width, std::uint32_t height) {
    return std::string("program specified ") + which + " size: " + std::to_string(width) + " by " +
           std::to_string(height);
}

// Asks the window to close the way a window manager's close button does.
void send_delete_window(unsigned long window) {
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// ---------------------------------------------------------------------------

TEST(NoDisplay, CreatingTheShellFailsWithAReason) {
    if (std::getenv("DISPLAY")) GTEST_SKIP() << "run without DISPLAY to check this";
    ::unsetenv("WAYLAND_DISPLAY");
    auto shell = create_gtk_shell(test_context(), read_test_asset, test_content_type, test_may_listen);
    ASSERT_FALSE(shell.ok());
    EXPECT_NE(shell.error().text().find("display"), std::string::npos) << shell.error().text();
}

class RealDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run_under_xvfb.sh)";
    }
};

TEST_F(RealDisplay, PagesWindowsAndTheBridgeWorkEndToEnd) {
    const std::uint32_t k = gdk_scale();
    auto made = create_gtk_shell(test_context(), read_test_asset, test_content_type, test_may_listen);
    ASSERT_TRUE(made.ok()) << made.error().text();
    Shell& shell = **made;
    std::filesystem::path icon_theme;

    Reports reports;
    std::mutex calls_mutex;
    std::vector<std::string> dispatched;  // "label:command"
    std::vector<std::string> menu_choices;
    std::vector<std::thread> helpers;
    int setup_calls = 0;
    bool panel_at_setup = false;
    std::optional<PhysicalSize> size_at_setup;

    const Json tricky = {
        {"__proto__", {{"polluted", true}}},
        {"s", "</script><script>window.hacked=1</script>"},
        {"quotes", "'\"\\`${x}"},
        {"ls",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c"},
        {"n", {1, 2.5, -3, nullptr, true}},
        {"ko", "패널"},
    };
    const Json first_answer = {{"ok", true}, {"text", "</script>\xE2\x80\xA8"}, {"big", 9007199254740991LL}};

    ShellHandlers handlers;
    handlers.dispatch = [&](CommandCall& call) -> bool {
        {
            std::lock_guard lock(calls_mutex);
            dispatched.push_back(call.window_label + ":" + call.name);
        }
        if (call.name == "report") {
            reports.add(call.args.value("step", std::string()), call.args.value("data", Json()));
            call.respond(JsonText(Json(nullptr)));
            return true;
        }
        if (call.name == "first") {
            // Answered later, from another thread, then an event from there.
            EXPECT_EQ(call.args, (Json{{"n", 1}}));
            helpers.emplace_back([&shell, &first_answer, &tricky, respond = call.respond] {
                std::this_thread::sleep_for(50ms);
                respond(JsonText(first_answer));
                shell.emit_event("ping", tricky);
            });
            return true;
        }
        if (call.name == "second") {
            reports.add("second", call.args);
            call.respond(JsonText(Json("thanks")));
            return true;
        }
        if (call.name == "dropped") return true;  // claimed, never answered
        return false;
    };
    handlers.menu = [&](const std::string& id) {
        std::lock_guard lock(calls_mutex);
        menu_choices.push_back(id);
    };

    std::thread driver;
    handlers.setup = [&]() -> Status {
        ++setup_calls;
        panel_at_setup = shell.window_exists("panel");
        // On the main thread a query is answered at once.
        if (auto size = shell.window_outer_size("panel"); size.ok()) size_at_setup = *size;
        driver = std::thread([&] {
            // Whatever happens, the loop ends.
            struct Finish {
                Shell& shell;
                ~Finish() { shell.exit(7); }
            } finish{shell};

            // --- The panel's page and the bridge --------------------------
            auto loaded = reports.wait("loaded");
            ASSERT_TRUE(loaded) << "the panel page never reported";
            EXPECT_EQ((*loaded)["label"], "panel");
            EXPECT_EQ((*loaded)["listenError"], nullptr);

            auto assets = reports.wait("assets");
            ASSERT_TRUE(assets);
            EXPECT_EQ((*assets)["css"], "text/css");
            EXPECT_EQ((*assets)["cssOk"], true);
            EXPECT_EQ((*assets)["missing"], "refused");

            auto answered = reports.wait("first-answer");
            ASSERT_TRUE(answered);
            EXPECT_EQ(*answered, first_answer);

            auto second = reports.wait("second");
            ASSERT_TRUE(second) << "the event never reached the page's listener";
            EXPECT_EQ((*second)["got"], tricky);

            auto unknown = reports.wait("unknown");
            ASSERT_TRUE(unknown);
            EXPECT_EQ(*unknown, "command no_such_command not found");
            auto dropped = reports.wait("dropped");
            ASSERT_TRUE(dropped);
            EXPECT_EQ(*dropped, "command dropped was dropped without an answer");

            auto navigation = reports.wait("after-navigation");
            ASSERT_TRUE(navigation) << "the page navigated away";
            EXPECT_EQ((*navigation)["href"], "perivo://localhost/index.html");
            EXPECT_EQ((*navigation)["before"], "perivo://localhost/index.html");
            EXPECT_EQ(reports.count("stopped-listener-heard"), 0u);
            EXPECT_EQ(reports.count("page-error"), 0u);

            // --- The panel window as X11 sees it ---------------------------
            auto panel_id = find_x_window("Perivo test panel");
            ASSERT_TRUE(panel_id);
            const std::string props = xprop(*panel_id);
            EXPECT_TRUE(contains(props, "_NET_WM_STATE_ABOVE")) << props;
            EXPECT_TRUE(contains(props, "_NET_WM_STATE_STICKY")) << props;
            EXPECT_TRUE(contains(props, "_NET_WM_STATE_SKIP_TASKBAR")) << props;
            EXPECT_TRUE(contains(props, "_NET_WM_STATE_SKIP_PAGER")) << props;
            // Motif hints: flags "functions" and "decorations" (0x3); the
            // functions move, minimize, maximize and close (0x3c), so the
            // user cannot resize it; no decorations.
            EXPECT_TRUE(contains(props, "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x3c, 0x0")) << props;
            // No size hints hold it to its size: the window manager would
            // size it anew at its old place whenever they change, apart from
            // a move asked for with the new size.
            EXPECT_FALSE(contains(props, hint_size("maximum", 58 * k, 240 * k))) << props;
            // Shown without taking focus, then focusable (it has a text field).
            EXPECT_TRUE(contains(props, "Client accepts input or input focus: True")) << props;
            const std::string geometry = run_capture("xwininfo -id " + std::to_string(*panel_id));
            EXPECT_TRUE(contains(geometry, "Depth: 32")) << geometry;  // an RGBA visual
            if (const char* shot = std::getenv("PERIVO_GTK_SCREENSHOT")) {
                std::system(("import -window root " + std::string(shot)).c_str());
            }

            // --- Queries from this thread wait for the main thread ---------
            auto visible = shell.window_is_visible("panel");
            ASSERT_TRUE(visible.ok()) << visible.error().text();
            EXPECT_TRUE(*visible);
            auto size = shell.window_outer_size("panel");
            ASSERT_TRUE(size.ok());
            EXPECT_EQ(*size, (PhysicalSize{58 * k, 240 * k}));
            auto display = shell.window_current_display("panel");
            ASSERT_TRUE(display.ok());
            ASSERT_TRUE(display->has_value());
            EXPECT_EQ((*display)->size, (PhysicalSize{1280, 1024}));
            EXPECT_EQ((*display)->position, (PhysicalPosition{0, 0}));
            EXPECT_EQ((*display)->scale, static_cast<double>(k));
            auto primary = shell.primary_display();
            ASSERT_TRUE(primary.ok());
            EXPECT_TRUE(primary->has_value());

            EXPECT_TRUE(shell.window_set_size("panel", {80, 300}).ok());
            EXPECT_TRUE(shell.window_set_position("panel", {1200, 50}).ok());
            EXPECT_TRUE(eventually([&] {
                auto s = shell.window_outer_size("panel");
                auto p = shell.window_outer_position("panel");
                return s.ok() && p.ok() && *s == PhysicalSize{80, 300} && *p == PhysicalPosition{1200, 50};
            })) << "the panel did not take its new size and place";
            // A later layout of GTK must not put the old size back.
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(*shell.window_outer_size("panel"), (PhysicalSize{80, 300}));

            std::system("xdotool mousemove 321 123");
            EXPECT_TRUE(eventually([&] {
                auto cursor = shell.cursor_position();
                return cursor.ok() && cursor->x == 321 && cursor->y == 123;
            }));

            EXPECT_FALSE(shell.window_is_visible("nothing").ok());
            EXPECT_FALSE(shell.window_show("nothing").ok());

            EXPECT_TRUE(shell.window_hide("panel").ok());
            EXPECT_TRUE(eventually([&] { return !*shell.window_is_visible("panel"); }));
            EXPECT_TRUE(shell.window_show("panel").ok());
            EXPECT_TRUE(eventually([&] { return *shell.window_is_visible("panel"); }));

            // --- A flow window, made from this thread ----------------------
            EXPECT_TRUE(shell.create_window(flow_description()).ok());
            auto twice = shell.create_window(flow_description());
            ASSERT_FALSE(twice.ok());
            EXPECT_EQ(twice.error().text(), "a window labelled \"flow\" exists already");
            auto flow_loaded = reports.wait("loaded", 1);
            ASSERT_TRUE(flow_loaded);
            EXPECT_EQ((*flow_loaded)["label"], "flow");
            EXPECT_EQ((*flow_loaded)["listenError"], nullptr);
            EXPECT_EQ((*flow_loaded)["dark"], "dark");
            // The flow view was made related to the panel's: one web process for both.
            EXPECT_EQ(count_lines(run_capture("ps -o comm= --ppid " + std::to_string(::getpid())), "WebKitWebProces"),
                      1u);
            auto flow_id = find_x_window("Perivo test flow");
            ASSERT_TRUE(flow_id);
            const std::string flow_props = xprop(*flow_id);
            EXPECT_TRUE(contains(flow_props, hint_size("minimum", 560 * k, 420 * k))) << flow_props;
            EXPECT_FALSE(contains(flow_props, "program specified maximum size")) << flow_props;
            EXPECT_TRUE(contains(flow_props, "_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\"")) << flow_props;
            EXPECT_FALSE(contains(flow_props, "_NET_WM_STATE_ABOVE")) << flow_props;
            EXPECT_TRUE(eventually([&] {
                auto s = shell.window_outer_size("flow");
                return s.ok() && *s == PhysicalSize{900 * k, 640 * k};
            }));
            EXPECT_TRUE(shell.window_set_title("flow", "Perivo test flow renamed").ok());
            EXPECT_TRUE(find_x_window("Perivo test flow renamed").has_value());

            // --- Events reach every page ----------------------------------
            shell.emit_event("broadcast", Json{{"n", 42}});
            auto seen_a = reports.wait("broadcast-seen", 0);
            auto seen_b = reports.wait("broadcast-seen", 1);
            ASSERT_TRUE(seen_a && seen_b);
            std::vector<std::string> labels = {(*seen_a)["label"], (*seen_b)["label"]};
            std::sort(labels.begin(), labels.end());
            EXPECT_EQ(labels, (std::vector<std::string>{"flow", "panel"}));
            EXPECT_EQ((*seen_a)["payload"], (Json{{"n", 42}}));

            // --- A page busy with a table gets only the newest after it -----
            shell.emit_event_record("table", R"({"n":1})");
            ASSERT_TRUE(reports.wait("table", 0).has_value());  // the page is busy with it now
            for (int n = 2; n <= 20; ++n) shell.emit_event_record("table", "{\"n\":" + std::to_string(n) + "}");
            shell.emit_event("after-tables", Json(nullptr));
            ASSERT_TRUE(reports.wait("table", 1).has_value());
            EXPECT_TRUE(reports.wait("after-tables").has_value());
            // Anything more would come right behind.
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(reports.all("table"), (std::vector<Json>{1, 20})) << "tables between were still delivered";
            EXPECT_LT(reports.position("after-tables"), reports.position("table", 1))
                << "a small event waited behind the tables";

            // --- A window of any other label may call but not listen -------
            WindowDescription other = flow_description();
            other.label = "other";
            other.title = "Perivo test other";
            other.dark = false;
            ASSERT_TRUE(shell.create_window(other).ok());
            auto other_loaded = reports.wait("loaded", 2);
            ASSERT_TRUE(other_loaded);
            EXPECT_EQ((*other_loaded)["label"], "other");
            EXPECT_EQ((*other_loaded)["listenError"], "window \"other\" may not listen to events");
            EXPECT_EQ((*other_loaded)["dark"], "normal");

            // Closed by the user: the label is free again.
            auto other_id = find_x_window("Perivo test other");
            ASSERT_TRUE(other_id);
            send_delete_window(*other_id);
            EXPECT_TRUE(eventually([&] { return !shell.window_exists("other"); }));
            EXPECT_FALSE(shell.window_outer_size("other").ok());
            EXPECT_TRUE(shell.create_window(other).ok());
            EXPECT_TRUE(reports.wait("loaded", 3).has_value());

            // --- The status-bar item, as a status-notifier host sees it ----
            const Menu menu = {
                MenuEntry::item("toggle", "Show / hide panel"),
                MenuEntry::separator(),
                MenuEntry::submenu("Vertical position", {MenuEntry::item("vpos-top", "Top")}),
                MenuEntry::check("pin", "Keep panel expanded", false),
                MenuEntry::item("quit", "Quit"),
            };
            // Icon folders left by runs that have ended go when the icon is
            // written; those of running processes stay.
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            ASSERT_NE(runtime, nullptr);
            const std::filesystem::path icon_dir = std::filesystem::path(runtime) / "perivo";
            const pid_t gone = [] {
                const pid_t child = ::fork();
                if (child == 0) ::_exit(0);
                ::waitpid(child, nullptr, 0);
                return child;
            }();
            const std::filesystem::path left_folder = icon_dir / ("perivo-main-" + std::to_string(gone));
            const std::filesystem::path left_png = icon_dir / ("perivo-main-" + std::to_string(gone) + ".png");
            const std::filesystem::path running = icon_dir / ("perivo-main-" + std::to_string(::getppid()));
            for (const auto& folder : {left_folder / "hicolor", running}) std::filesystem::create_directories(folder);
            std::ofstream(left_png) << "png";
            std::filesystem::permissions(icon_dir, std::filesystem::perms::owner_all);

            const TrayIcon icon = tray_icon();
            const std::string icon_name(icon.symbolic_name);
            EXPECT_FALSE(shell.tray_create("main", TrayIcon{"perivo-tray", icon.svg}, menu).ok())
                << "a name hosts would not recolour";
            EXPECT_FALSE(shell.tray_create("main", TrayIcon{"../x-symbolic", icon.svg}, menu).ok());
            EXPECT_FALSE(shell.tray_create("main", TrayIcon{icon.symbolic_name, ""}, menu).ok());
            EXPECT_FALSE(shell.tray_exists("main"));
            EXPECT_TRUE(shell.tray_create("main", icon, menu).ok());
            EXPECT_TRUE(shell.tray_exists("main"));
            EXPECT_FALSE(shell.tray_create("main", icon, menu).ok());
            EXPECT_FALSE(shell.tray_set_tooltip("other", "x").ok());
            EXPECT_FALSE(shell.menu_set_checked("toggle", true).ok()) << "a plain item has no check mark";
            EXPECT_FALSE(shell.menu_set_checked("nothing", true).ok());

            EXPECT_TRUE(eventually([&] {
                return !std::filesystem::exists(left_folder) && !std::filesystem::exists(left_png);
            })) << "the icons of an ended run were left";
            EXPECT_TRUE(std::filesystem::exists(running));
            // The icon is written as a theme folder of its own inside a
            // private folder, and the indicator is given its name and that
            // folder, as a host reads them.
            icon_theme = icon_dir / ("perivo-main-" + std::to_string(::getpid()));
            perivo::testing::IndicatorClient indicator("perivo_main");
            EXPECT_TRUE(eventually([&] { return indicator.property("IconName") == icon_name; }));
            EXPECT_EQ(indicator.property("IconThemePath"), icon_theme.string());
            EXPECT_EQ(std::filesystem::status(icon_dir).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_all);
            // Looked up as a host does (GTK's own search path and the
            // indicator's folder), the name finds a symbolic icon of these
            // bytes; the "-panel" name, which the library's own tray icon
            // prefers when no host runs, finds the same drawing, shown as drawn.
            struct Found {
                std::string file;
                bool symbolic = false;
            };
            auto look_up = [&](const std::string& name) {
                std::promise<std::optional<Found>> found;
                shell.run_on_main_thread([&] {
                    GtkIconTheme* theme = gtk_icon_theme_new();
                    gtk_icon_theme_append_search_path(theme, icon_theme.c_str());
                    std::optional<Found> result;
                    if (GtkIconInfo* info =
                            gtk_icon_theme_lookup_icon(theme, name.c_str(), 22, GtkIconLookupFlags(0))) {
                        result = Found{gtk_icon_info_get_filename(info), gtk_icon_info_is_symbolic(info) != FALSE};
                        g_object_unref(info);
                    }
                    g_object_unref(theme);
                    found.set_value(result);
                });
                return found.get_future().get();
            };
            for (const auto& [name, symbolic] : {std::pair{icon_name, true}, std::pair{icon_name + "-panel", false}}) {
                const auto found = look_up(name);
                ASSERT_TRUE(found.has_value()) << name;
                EXPECT_EQ(std::filesystem::path(found->file).parent_path(), icon_theme / "hicolor/scalable/status")
                    << name;
                EXPECT_EQ(found->symbolic, symbolic) << name;
                std::ifstream in(found->file, std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), icon.svg)
                    << found->file;
            }
            EXPECT_TRUE(shell
                            .tray_set_title("main", std::string("\xE2\x97\x8F"
                                                                "2 \xE2\x9A\xA0"
                                                                "1"))
                            .ok());
            EXPECT_TRUE(eventually([&] {
                return indicator.property("XAyatanaLabel") ==
                       "\xE2\x97\x8F"
                       "2 \xE2\x9A\xA0"
                       "1";
            }));
            EXPECT_TRUE(shell.tray_set_title("main", std::nullopt).ok());
            EXPECT_TRUE(eventually([&] { return indicator.property("XAyatanaLabel") == ""; }));
            EXPECT_TRUE(shell.tray_set_tooltip("main", "Perivo: 2 sessions").ok());
            EXPECT_TRUE(eventually([&] { return indicator.property("Title") == "Perivo: 2 sessions"; }));

            auto find = [&](const std::string& label) { return indicator.find(label); };
            ASSERT_TRUE(eventually([&] { return find("Show / hide panel").has_value(); })) << "menu not exported";
            EXPECT_TRUE(find("Vertical position").has_value());
            EXPECT_EQ(find("Keep panel expanded")->toggle_state, 0);

            // A check mark set by the program is shown and is not a choice.
            EXPECT_TRUE(shell.menu_set_checked("pin", true).ok());
            EXPECT_TRUE(eventually([&] { return find("Keep panel expanded")->toggle_state == 1; }));

            // Choices made in the host reach the menu handler by id, also
            // from a submenu and from a check item.
            ASSERT_TRUE(find("Top").has_value());
            EXPECT_TRUE(indicator.click(find("Top")->id));
            EXPECT_TRUE(indicator.click(find("Keep panel expanded")->id));
            auto choices = [&] {
                std::lock_guard lock(calls_mutex);
                return menu_choices;
            };
            EXPECT_TRUE(eventually([&] { return choices().size() == 2; }));
            EXPECT_EQ(choices(), (std::vector<std::string>{"vpos-top", "pin"}));

            // A new menu replaces the old one; its check items are known at once.
            Menu relabelled = menu;
            relabelled[3] = MenuEntry::check("pin", "Keep expanded", true);
            EXPECT_TRUE(shell.tray_set_menu("main", relabelled).ok());
            EXPECT_TRUE(shell.menu_set_checked("pin", false).ok());
            EXPECT_TRUE(eventually([&] {
                auto item = find("Keep expanded");
                return item && item->toggle_state == 0 && !find("Keep panel expanded");
            }));
            EXPECT_EQ(choices().size(), 2u) << "setting check marks reported choices";

            // --- Notifications never hold up the main thread ---------------
            {
                perivo::testing::FakeNotificationDaemon daemon(/*hold_first=*/true);
                ASSERT_TRUE(daemon.owns_name());
                shell.notify("Perivo <1>", "<b>not markup</b> & \"done\"");
                auto shown = daemon.wait(0, 30s);
                ASSERT_TRUE(shown) << "no notification reached the daemon";
                EXPECT_EQ(shown->app_name, "Perivo");
                EXPECT_EQ(shown->summary, "Perivo <1>");
                EXPECT_EQ(shown->body, "&lt;b&gt;not markup&lt;/b&gt; &amp; &quot;done&quot;");
                EXPECT_EQ(shown->desktop_entry, "dev.perivo.app");
                // The call runs on the notifier's own thread, which says so.
                EXPECT_TRUE(has_thread_named("pv-notify"));

                // The daemon hangs on that call; the main thread still answers.
                shell.notify("second", "after the hang");
                auto still = shell.window_is_visible("panel");
                EXPECT_TRUE(still.ok() && *still);
                EXPECT_EQ(daemon.count(), 1u);
                daemon.release_held();
                auto next = daemon.wait(1, 30s);
                ASSERT_TRUE(next) << "notifications stopped after a hung call";
                EXPECT_EQ(next->summary, "second");
            }

            // Work queued from here runs on the main thread, in order.
            std::promise<bool> ran;
            auto ran_future = ran.get_future();
            shell.run_on_main_thread([&] { ran.set_value(shell.window_exists("panel")); });
            EXPECT_EQ(ran_future.wait_for(10s), std::future_status::ready);
            EXPECT_TRUE(ran_future.get());
        });
        return ok_status();
    };

    const int code = shell.run(std::move(handlers));
    driver.join();
    for (auto& helper : helpers) helper.join();

    EXPECT_EQ(code, 7);
    EXPECT_EQ(setup_calls, 1);
    EXPECT_TRUE(panel_at_setup);
    ASSERT_TRUE(size_at_setup.has_value());
    EXPECT_EQ(*size_at_setup, (PhysicalSize{58 * k, 240 * k}));
    {
        std::lock_guard lock(calls_mutex);
        EXPECT_NE(std::find(dispatched.begin(), dispatched.end(), "panel:no_such_command"), dispatched.end());
        EXPECT_NE(std::find(dispatched.begin(), dispatched.end(), "other:report"), dispatched.end());
    }

    // After the loop: queries from another thread fail instead of waiting.
    std::thread late([&] { EXPECT_FALSE(shell.window_outer_size("panel").ok()); });
    late.join();
    made.value().reset();
    EXPECT_FALSE(icon_theme.empty());
    EXPECT_FALSE(std::filesystem::exists(icon_theme)) << "the icon folder outlived the shell";
}

}  // namespace
}  // namespace perivo
