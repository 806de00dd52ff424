#include "support/recording_shell.hpp"

#include "app/bridge.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace perivo {

namespace {

std::string not_found(std::string_view label) { return "no window labelled `" + std::string(label) + "`"; }

// Builds the JSON form of a menu tree recursively, giving each entry only the fields its kind
// uses: a separator becomes {"separator":true}, and a submenu carries its text and its children
// under "items". Keys keep the order in which they are assigned here.
OrderedJson menu_json(const Menu& menu) {
    OrderedJson out = OrderedJson::array();
    for (const MenuEntry& e : menu) {
        OrderedJson entry = OrderedJson::object();
        switch (e.kind) {
            case MenuEntry::Kind::Item:
                entry["id"] = e.id;
                entry["text"] = e.text;
                break;
            case MenuEntry::Kind::Check:
                entry["id"] = e.id;
                entry["text"] = e.text;
                entry["checked"] = e.checked;
                break;
            case MenuEntry::Kind::Separator:
                entry["separator"] = true;
                break;
            case MenuEntry::Kind::Submenu:
                entry["text"] = e.text;
                entry["items"] = menu_json(e.children);
                break;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// Depth-first search that checks or unchecks the first Check entry whose id matches, returning
// whether one was found. Item entries with the same id are passed over, and the children of every
// entry are searched, not just those of submenus.
bool set_checked_in(Menu& menu, std::string_view id, bool checked) {
    for (MenuEntry& e : menu) {
        if (e.kind == MenuEntry::Kind::Check && e.id == id) {
            e.checked = checked;
            return true;
        }
        if (set_checked_in(e.children, id, checked)) return true;
    }
    return false;
}

// Starts every window record line with "window" then "op", so callers append their extra fields
// after these two keys.
OrderedJson window_op(std::string_view label, std::string_view op) {
    OrderedJson line = OrderedJson::object();
    line["window"] = std::string(label);
    line["op"] = std::string(op);
    return line;
}

}  // namespace

// The panel description is kept here and only turned into a window when `run` starts.
RecordingShell::RecordingShell(const ApplicationContext& context, Sink sink)
    : sink_(std::move(sink)), panel_(context.panel_window) {}

void RecordingShell::set_display(Display display) {
    std::lock_guard<std::mutex> g(mutex_);
    display_ = display;
}

void RecordingShell::set_cursor(CursorPosition cursor) {
    std::lock_guard<std::mutex> g(mutex_);
    cursor_ = cursor;
}

// Turns crossing counting on from zero; a second call keeps the current count. Until this is
// called `crossings_` is empty and `cross` changes nothing.
void RecordingShell::report_crossings() {
    std::lock_guard<std::mutex> g(mutex_);
    if (!crossings_) crossings_ = 0;
}

// Waiters are notified after the lock is released, so they can take the mutex at once.
void RecordingShell::cross() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (crossings_) ++*crossings_;
    }
    crossed_.notify_all();
}

std::size_t RecordingShell::pointer_queries() {
    std::lock_guard<std::mutex> g(mutex_);
    return pointer_queries_;
}

// Counts each query, then answers with the base `Shell` behaviour.
Result<WindowUnderPointer, Error> RecordingShell::window_under_pointer(std::string_view label) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        ++pointer_queries_;
    }
    return Shell::window_under_pointer(label);
}

std::optional<std::uint64_t> RecordingShell::pointer_crossings() {
    std::lock_guard<std::mutex> g(mutex_);
    return crossings_;
}

// Waits until the count differs from `seen`, counting is off, `limit` passes or a stop is
// requested. For example, with `seen` 3, one `cross` makes the count 4 and the wait ends. The
// result is false only when a stop was requested; a timeout still returns true.
bool RecordingShell::wait_pointer_crossing(std::uint64_t seen, std::chrono::milliseconds limit,
                                           const std::stop_token& stop) {
    std::unique_lock<std::mutex> g(mutex_);
    crossed_.wait_for(g, stop, limit, [&] { return !crossings_ || *crossings_ != seen; });
    return !stop.stop_requested();
}

// Serialises before taking `sink_mutex_`, so the lock covers only the sink call; without a sink
// nothing is written.
void RecordingShell::record(const OrderedJson& line) {
    if (!sink_) return;
    const std::string text = to_compact(line);
    std::lock_guard<std::mutex> g(sink_mutex_);
    sink_(text);
}

// Queues the command for the loop thread. Its reply is written straight to the sink: with id 7 and
// a success whose text is {"a":1}, the line is {"id":7,"ok":{"a":1}}; a failure gives
// {"id":7,"error":"…"} with the error text quoted.
void RecordingShell::post_command(std::uint64_t id, std::string name, Json args, std::string window_label) {
    run_on_main_thread([this, id, name = std::move(name), args = std::move(args), label = std::move(window_label)] {
        CommandCall call;
        call.name = name;
        call.args = args;
        call.window_label = label;
        call.respond = [this, id](CommandResult answer) {
            // Spliced rather than re-parsed, so a record's key order survives.
            const std::string text = "{\"id\":" + std::to_string(id) +
                                     (answer.ok() ? ",\"ok\":" + answer.value().text
                                                  : ",\"error\":" + to_compact(Json(answer.error().text()))) +
                                     "}";
            if (!sink_) return;
            std::lock_guard<std::mutex> g(sink_mutex_);
            sink_(text);
        };
        deliver_command(handlers_, call);
    });
}

// Runs the menu handler if one is set, then records {"id":id,"ok":null} whether or not a handler
// ran.
void RecordingShell::post_menu(std::uint64_t id, std::string item_id) {
    run_on_main_thread([this, id, item_id = std::move(item_id)] {
        if (handlers_.menu) handlers_.menu(item_id);
        OrderedJson line = OrderedJson::object();
        line["id"] = id;
        line["ok"] = nullptr;
        record(line);
    });
}

// Delivers "quit" as a menu item id; unlike `post_menu`, it records no line.
void RecordingShell::post_quit() {
    run_on_main_thread([this] {
        if (handlers_.menu) handlers_.menu("quit");
    });
}

// Lists every thread of the process from /proc/self/task except the calling one, whose directory
// name equals its thread id, and records their names as read from each `comm` file. If the
// directory cannot be read, `ec` is set and an empty list is recorded.
void RecordingShell::stop_threads() {
    // What is left is what the program failed to join (or a test's own).
    OrderedJson names = OrderedJson::array();
    const std::string self = std::to_string(::gettid());
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        if (task.path().filename() == self) continue;
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    OrderedJson line = OrderedJson::object();
    line["threads_left"] = std::move(names);
    record(line);
}

// Checks `done` before every wait and again once the deadline has passed, so the result reflects
// the last state seen. At most one task runs per turn, outside the lock; unlike `run`, an
// exception from a task reaches the caller.
bool RecordingShell::run_posted_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Woken by a posted task; otherwise `done` is looked at again
            // soon, for states that change on other threads.
            wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return !tasks_.empty(); });
            if (!tasks_.empty()) {
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
        }
        if (task) task();
        // The deadline is checked only after a task, so a task taken just before the limit still
        // runs.
        if (std::chrono::steady_clock::now() > deadline) return done();
    }
}

std::optional<RecordingShell::WindowRecord> RecordingShell::window(std::string_view label) {
    std::lock_guard<std::mutex> g(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::optional<int> RecordingShell::exit_requested() {
    std::lock_guard<std::mutex> g(mutex_);
    return exit_code_;
}

std::optional<std::string> RecordingShell::tray_title() {
    std::lock_guard<std::mutex> g(mutex_);
    return tray_title_;
}

std::string RecordingShell::tray_tooltip() {
    std::lock_guard<std::mutex> g(mutex_);
    return tray_tooltip_;
}

Menu RecordingShell::tray_menu() {
    std::lock_guard<std::mutex> g(mutex_);
    return tray_menu_;
}

// Returns 1 when the panel window cannot be created or setup fails; otherwise it blocks until
// `exit` is called.
int RecordingShell::run(ShellHandlers handlers) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        handlers_ = std::move(handlers);
    }
    if (Status s = create_window(panel_); !s.ok()) {
        std::fprintf(stderr, "perivo: the panel window could not be created: %s\n", s.error().text().c_str());
        return 1;
    }
    if (handlers_.setup) {
        if (Status s = handlers_.setup(); !s.ok()) {
            std::fprintf(stderr, "perivo: setup failed: %s\n", s.error().text().c_str());
            return 1;
        }
    }
    // The lock is held while waiting and released around each task, so a task can call methods
    // that lock `mutex_`, such as `create_window`, without deadlocking.
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return exit_code_.has_value() || !tasks_.empty(); });
        // The exit code is checked before the queue, so tasks still queued when `exit` is called
        // are not run.
        if (exit_code_) return *exit_code_;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task that throws must not take the loop down.
        }
        lock.lock();
    }
}

// The first code wins: `exit(2)` followed by `exit(0)` makes `run` return 2.
void RecordingShell::exit(int code) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!exit_code_) exit_code_ = code;
    wake_.notify_all();
}

void RecordingShell::run_on_main_thread(std::function<void()> task) {
    std::lock_guard<std::mutex> g(mutex_);
    tasks_.push_back(std::move(task));
    wake_.notify_all();
}

bool RecordingShell::window_exists(std::string_view label) {
    std::lock_guard<std::mutex> g(mutex_);
    return windows_.find(label) != windows_.end();
}

// Fails without recording anything if the label is taken. A window counts as focused only when it
// is also visible, and its size is stored in physical pixels: 400×300 at scale 1.5 gives 600×450
// after rounding. The line is recorded after the lock is released.
Status RecordingShell::create_window(const WindowDescription& d) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (windows_.find(d.label) != windows_.end()) {
            return fail(Error::failed("a window labelled `" + d.label + "` already exists"));
        }
        WindowRecord w;
        w.description = d;
        w.visible = d.visible;
        w.focused = d.visible && d.focused;
        w.all_workspaces = d.visible_on_all_workspaces;
        w.size = {static_cast<std::uint32_t>(std::lround(d.width * display_.scale)),
                  static_cast<std::uint32_t>(std::lround(d.height * display_.scale))};
        windows_.emplace(d.label, w);
    }
    OrderedJson line = window_op(d.label, "create");
    line["title"] = d.title;
    line["width"] = d.width;
    line["height"] = d.height;
    record(line);
    return ok_status();
}

// `change` runs while `mutex_` is held, so it must not call any method that locks it. An unknown
// label fails with the `not_found` text.
Status RecordingShell::with_window(std::string_view label, const std::function<void(WindowRecord&)>& change) {
    std::lock_guard<std::mutex> g(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return fail(Error::failed(not_found(label)));
    change(it->second);
    return ok_status();
}

// This and the other setters below record a line only when the window exists.
Status RecordingShell::window_show(std::string_view label) {
    Status s = with_window(label, [](WindowRecord& w) { w.visible = true; });
    if (s.ok()) record(window_op(label, "show"));
    return s;
}

Status RecordingShell::window_hide(std::string_view label) {
    Status s = with_window(label, [](WindowRecord& w) { w.visible = false; });
    if (s.ok()) record(window_op(label, "hide"));
    return s;
}

Status RecordingShell::window_set_focus(std::string_view label) {
    Status s = with_window(label, [](WindowRecord& w) { w.focused = true; });
    if (s.ok()) record(window_op(label, "focus"));
    return s;
}

Status RecordingShell::window_unminimize(std::string_view label) {
    Status s = with_window(label, [](WindowRecord& w) { w.minimized = false; });
    if (s.ok()) record(window_op(label, "unminimize"));
    return s;
}

Status RecordingShell::window_set_title(std::string_view label, std::string_view title) {
    Status s = with_window(label, [&](WindowRecord& w) { w.description.title = std::string(title); });
    if (s.ok()) {
        OrderedJson line = window_op(label, "title");
        line["title"] = std::string(title);
        record(line);
    }
    return s;
}

Status RecordingShell::window_set_size(std::string_view label, PhysicalSize size) {
    Status s = with_window(label, [&](WindowRecord& w) { w.size = size; });
    if (s.ok()) {
        OrderedJson line = window_op(label, "size");
        line["width"] = size.width;
        line["height"] = size.height;
        record(line);
    }
    return s;
}

Status RecordingShell::window_set_position(std::string_view label, PhysicalPosition position) {
    Status s = with_window(label, [&](WindowRecord& w) { w.position = position; });
    if (s.ok()) {
        OrderedJson line = window_op(label, "place");
        line["x"] = position.x;
        line["y"] = position.y;
        record(line);
    }
    return s;
}

Status RecordingShell::window_set_visible_on_all_workspaces(std::string_view label, bool on) {
    Status s = with_window(label, [&](WindowRecord& w) { w.all_workspaces = on; });
    if (s.ok()) {
        OrderedJson line = window_op(label, "all-workspaces");
        line["on"] = on;
        record(line);
    }
    return s;
}

// Read-only queries reuse `with_window` to get the same unknown-label error and record nothing.
Result<bool, Error> RecordingShell::window_is_visible(std::string_view label) {
    bool visible = false;
    Status s = with_window(label, [&](WindowRecord& w) { visible = w.visible; });
    if (!s.ok()) return fail(s.error());
    return visible;
}

Result<PhysicalPosition, Error> RecordingShell::window_outer_position(std::string_view label) {
    PhysicalPosition p;
    Status s = with_window(label, [&](WindowRecord& w) { p = w.position; });
    if (!s.ok()) return fail(s.error());
    return p;
}

Result<PhysicalSize, Error> RecordingShell::window_outer_size(std::string_view label) {
    PhysicalSize size;
    Status s = with_window(label, [&](WindowRecord& w) { size = w.size; });
    if (!s.ok()) return fail(s.error());
    return size;
}

// The window is checked only to exist; every window reports the one configured display. The lock
// is taken again because `with_window` has already released it.
Result<std::optional<Display>, Error> RecordingShell::window_current_display(std::string_view label) {
    Status s = with_window(label, [](WindowRecord&) {});
    if (!s.ok()) return fail(s.error());
    std::lock_guard<std::mutex> g(mutex_);
    return std::optional<Display>(display_);
}

Result<std::optional<Display>, Error> RecordingShell::primary_display() {
    std::lock_guard<std::mutex> g(mutex_);
    return std::optional<Display>(display_);
}

Result<CursorPosition, Error> RecordingShell::cursor_position() {
    std::lock_guard<std::mutex> g(mutex_);
    return cursor_;
}

// The payload is spliced in exactly as given and never parsed, while the name is JSON-quoted. The
// reserve covers the 21 fixed characters.
void RecordingShell::emit_event_json(std::string_view name, std::string_view payload_json) {
    if (!sink_) return;
    // Spliced rather than re-parsed, so the payload's key order survives.
    const std::string quoted = to_compact(Json(std::string(name)));
    std::string text;
    text.reserve(quoted.size() + payload_json.size() + 24);
    text.append("{\"event\":").append(quoted).append(",\"payload\":").append(payload_json).append("}");
    std::lock_guard<std::mutex> g(sink_mutex_);
    sink_(text);
}

// The icon needs both a symbolic name and an SVG. Only one item may be created; `tray_` becomes
// true only for the id "main", and `tray_exists` answers true for that id alone.
Status RecordingShell::tray_create(std::string_view id, const TrayIcon& icon, const Menu& menu) {
    if (icon.symbolic_name.empty() || icon.svg.empty()) return fail(Error::failed("the status-bar icon is empty"));
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (tray_) return fail(Error::failed("a status-bar item `" + std::string(id) + "` already exists"));
        tray_ = id == "main";
        tray_menu_ = menu;
    }
    OrderedJson line = OrderedJson::object();
    line["tray"] = std::string(id);
    line["menu"] = menu_json(menu);
    record(line);
    return ok_status();
}

bool RecordingShell::tray_exists(std::string_view id) {
    std::lock_guard<std::mutex> g(mutex_);
    return tray_ && id == "main";
}

// The existence check and the update take the lock separately. An empty title is recorded as
// "title": null.
Status RecordingShell::tray_set_title(std::string_view id, std::optional<std::string> title) {
    if (!tray_exists(id)) return fail(Error::failed("no status-bar item `" + std::string(id) + "`"));
    {
        std::lock_guard<std::mutex> g(mutex_);
        tray_title_ = title;
    }
    OrderedJson line = OrderedJson::object();
    line["title"] = title ? OrderedJson(*title) : OrderedJson(nullptr);
    record(line);
    return ok_status();
}

Status RecordingShell::tray_set_tooltip(std::string_view id, std::string_view tooltip) {
    if (!tray_exists(id)) return fail(Error::failed("no status-bar item `" + std::string(id) + "`"));
    {
        std::lock_guard<std::mutex> g(mutex_);
        tray_tooltip_ = std::string(tooltip);
    }
    OrderedJson line = OrderedJson::object();
    line["tooltip"] = std::string(tooltip);
    record(line);
    return ok_status();
}

Status RecordingShell::tray_set_menu(std::string_view id, const Menu& menu) {
    if (!tray_exists(id)) return fail(Error::failed("no status-bar item `" + std::string(id) + "`"));
    {
        std::lock_guard<std::mutex> g(mutex_);
        tray_menu_ = menu;
    }
    OrderedJson line = OrderedJson::object();
    line["menu"] = menu_json(menu);
    record(line);
    return ok_status();
}

// Works on the stored menu whether or not an item exists; an unknown or non-check id fails and
// records nothing.
Status RecordingShell::menu_set_checked(std::string_view item_id, bool checked) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (!set_checked_in(tray_menu_, item_id, checked))
            return fail(Error::failed("no check item `" + std::string(item_id) + "`"));
    }
    OrderedJson line = OrderedJson::object();
    line["check"] = std::string(item_id);
    line["checked"] = checked;
    record(line);
    return ok_status();
}

void RecordingShell::notify(std::string_view title, std::string_view body) {
    OrderedJson inner = OrderedJson::object();
    inner["title"] = std::string(title);
    inner["body"] = std::string(body);
    OrderedJson line = OrderedJson::object();
    line["notify"] = std::move(inner);
    record(line);
}

// Records the query, then returns the outcome last set by `set_window_activation`.
WindowActivation RecordingShell::activate_terminal_window(const TerminalWindowQuery& query) {
    OrderedJson inner = OrderedJson::object();
    inner["pids"] = query.pids;
    inner["classes"] = query.classes;
    OrderedJson line = OrderedJson::object();
    line["activate"] = std::move(inner);
    record(line);
    std::lock_guard<std::mutex> g(mutex_);
    return window_activation_;
}

void RecordingShell::set_window_activation(WindowActivation outcome) {
    std::lock_guard<std::mutex> g(mutex_);
    window_activation_ = outcome;
}

}  // namespace perivo
