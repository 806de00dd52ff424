// The window shell on GTK: opens the display, runs the main loop, and routes
// each operation of the shell interface to the windows, the status-bar items
// or the notifier, on the main thread.
#include "platform/gtk/gtk_shell.hpp"

#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/bridge.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/notifications.hpp"
#include "platform/gtk/resize_when_drawn.hpp"
#include "platform/gtk/window_activation.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/gtk/windows.hpp"
#include "base/debug_log.hpp"

namespace perivo {

namespace {

using gtk::MainThread;

// Only a 32x32 RGBA buffer, exactly 32*32*4 = 4096 bytes, is accepted. Any other size, an empty
// one included, leaves the toolkit's default icon. The pixbuf and the window default each take
// their own reference, so our references are dropped straight away.
void set_default_icon(std::string_view rgba) {
    constexpr int kSide = 32;
    if (rgba.size() != static_cast<std::size_t>(kSide * kSide * 4)) return;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kSide, kSide, kSide * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
}

std::string no_window(std::string_view label) { return "no window labelled \"" + std::string(label) + "\""; }

// Implements the Shell interface by posting work to the MainThread queue. Changes to a window go
// through WindowSet::act, and reads go through on_window or main_->query, whose Result comes back
// to the caller. The windows, trays and notifier are made in the constructor and torn down in the
// destructor once the queue is retired.
class GtkShell final : public Shell {
public:
    GtkShell(const ApplicationContext& context, gtk::PageSource pages)
        : main_(std::make_shared<MainThread>()), panel_(context.panel_window) {
        windows_ = std::make_unique<gtk::WindowSet>(
            main_, std::move(pages), [this](CommandCall& call) { deliver_command(handlers_, call); }, crossings_);
        trays_ = std::make_unique<gtk::TraySet>(
            main_, context.identity.short_name.empty() ? "perivo" : context.identity.short_name,
            [this](const std::string& id) {
                // A menu click that arrives before run() has installed a menu handler, or with
                // none installed, is dropped.
                if (handlers_.menu) handlers_.menu(id);
            });
        notifier_ = std::make_unique<gtk::Notifier>(
            context.identity.product_name.empty() ? "Perivo" : context.identity.product_name,
            context.identity.identifier);
    }

    ~GtkShell() override {
        // Tasks still queued would reach into what is destroyed below.
        main_->retire();
        // Reset explicitly in the reverse order of their creation, while crossings_ (a member
        // declared earlier) is still alive for the windows that count into it.
        notifier_.reset();
        trays_.reset();
        windows_.reset();
    }

    int run(ShellHandlers handlers) override {
        // A second call, or a call from another thread, is refused with exit code 1 before
        // anything is touched.
        if (!main_->is_current() || running_) {
            std::fprintf(stderr, "perivo: the event loop must be run once, on the thread that made the shell\n");
            return 1;
        }
        running_ = true;
        handlers_ = std::move(handlers);
        // The panel is made here only if an earlier create_window has not already made it; failing
        // to make it ends run with 1 and leaves the shell runnable again.
        if (!windows_->exists(panel_.label)) {
            Status created = windows_->create(panel_);
            if (!created.ok()) {
                std::fprintf(stderr, "perivo: the %s window could not be created: %s\n", panel_.label.c_str(),
                             created.error().text().c_str());
                running_ = false;
                return 1;
            }
        }
        loop_ = g_main_loop_new(nullptr, FALSE);
        // Setup is queued, not called, so it runs inside the loop once g_main_loop_run starts, and
        // a failing setup can use exit() to quit that loop.
        main_->post([this] {
            Status ready = ok_status();
            try {
                if (handlers_.setup) ready = handlers_.setup();
            } catch (const std::exception& e) {
                // Any exception from setup becomes a failed status, so it ends the loop with code
                // 1 instead of escaping into the toolkit's dispatch.
                ready = fail(Error::failed(e.what()));
            } catch (...) {
                log_caught("gtk_shell");
                ready = fail(Error::failed("setup failed"));
            }
            if (!ready.ok()) {
                std::fprintf(stderr, "perivo: setup failed: %s\n", ready.error().text().c_str());
                this->exit(1);
            }
        });
        // The flag is set only around g_main_loop_run, so MainThread knows when queued tasks can
        // be dispatched.
        main_->set_loop_running(true);
        g_main_loop_run(loop_);
        main_->set_loop_running(false);
        g_main_loop_unref(loop_);
        loop_ = nullptr;
        running_ = false;
        // The code stored by the last exit() call, or 0 when exit was never called.
        return exit_code_.load();
    }

    void exit(int code) override {
        // Atomic because exit may be called from any thread while run reads the code on the main
        // thread.
        exit_code_.store(code);
        // Queued even on the main thread: a quit before the loop runs would be lost.
        main_->post([this] {
            // loop_ is null once run has returned, so a quit queued after that does nothing.
            if (loop_) g_main_loop_quit(loop_);
        });
    }

    void run_on_main_thread(std::function<void()> task) override { main_->post(std::move(task)); }

    // The notifier's thread is the shell's only one. A notification asked
    // for from now on is dropped.
    void stop_threads() override { notifier_->stop(); }

    bool window_exists(std::string_view label) override { return windows_->exists(label); }

    Status create_window(const WindowDescription& description) override { return windows_->create(description); }

    Status window_show(std::string_view label) override {
        return windows_->act(label, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
    }

    Status window_hide(std::string_view label) override {
        return windows_->act(label, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
    }

    Status window_set_focus(std::string_view label) override {
        return windows_->act(label, [](GtkWindow* w) {
            // Window managers with focus-stealing prevention honour a request
            // carrying the current server time rather than none.
            GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w));
            // An unrealised window, or one from a backend other than X11, falls back to
            // GDK_CURRENT_TIME.
            const guint32 when =
                gdk_window && GDK_IS_X11_WINDOW(gdk_window) ? gdk_x11_get_server_time(gdk_window) : GDK_CURRENT_TIME;
            gtk_window_present_with_time(w, when);
        });
    }

    Status window_unminimize(std::string_view label) override {
        return windows_->act(label, [](GtkWindow* w) { gtk_window_deiconify(w); });
    }

    Status window_set_title(std::string_view label, std::string_view title) override {
        return windows_->act(label,
                             [title = std::string(title)](GtkWindow* w) { gtk_window_set_title(w, title.c_str()); });
    }

    Status window_set_size(std::string_view label, PhysicalSize size) override {
        return windows_->act(label, [size](GtkWindow* w) { gtk::geometry::set_size(w, size); });
    }

    Status window_set_position(std::string_view label, PhysicalPosition position) override {
        return windows_->act(label, [position](GtkWindow* w) { gtk::geometry::set_position(w, position); });
    }

    Status window_set_bounds(std::string_view label, PhysicalPosition position, PhysicalSize size) override {
        return windows_->act(
            label, [position, size](GtkWindow* w) { gtk::resize_when_drawn::set_bounds(w, position, size, false); });
    }

    Status window_set_bounds_when_drawn(std::string_view label, PhysicalPosition position, PhysicalSize size) override {
        return windows_->act(
            label, [position, size](GtkWindow* w) { gtk::resize_when_drawn::set_bounds(w, position, size, true); });
    }

    Status window_page_drawn(std::string_view label, double width, double height, double tag) override {
        // NaN or infinity would make lround undefined, so such values are refused before anything
        // is queued.
        if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(tag)) {
            return fail(Error::invalid("a drawn size and its tag must be numbers"));
        }
        // Clamped to [0, 1e6] and then rounded, so the value always fits an int: 812.6 gives 813,
        // -5 gives 0 and 2e9 gives 1000000.
        const auto whole = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1e6))); };
        return windows_->act(label, [width = whole(width), height = whole(height), tag = whole(tag)](GtkWindow* w) {
            gtk::resize_when_drawn::page_drawn(w, width, height, tag);
        });
    }

    Status window_want_keyboard(std::string_view label, bool wanted) override {
        return windows_->act(label, [wanted](GtkWindow* w) { gtk::want_keyboard(w, wanted); });
    }

    Status window_set_visible_on_all_workspaces(std::string_view label, bool on) override {
        // Sticking a window asks the window manager to show it on every workspace; unsticking
        // undoes that.
        return windows_->act(label, [on](GtkWindow* w) { on ? gtk_window_stick(w) : gtk_window_unstick(w); });
    }

    Result<bool, Error> window_is_visible(std::string_view label) override {
        return on_window<bool>(label,
                               [](GtkWindow* w) { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))); });
    }

    Result<PhysicalPosition, Error> window_outer_position(std::string_view label) override {
        return on_window<PhysicalPosition>(label, [](GtkWindow* w) { return gtk::geometry::outer_position(w); });
    }

    Result<PhysicalSize, Error> window_outer_size(std::string_view label) override {
        return on_window<PhysicalSize>(label, [](GtkWindow* w) { return gtk::geometry::outer_size(w); });
    }

    Result<WindowUnderPointer, Error> window_under_pointer(std::string_view label) override {
        return on_window<WindowUnderPointer>(label, [](GtkWindow* w) -> Result<WindowUnderPointer, Error> {
            WindowUnderPointer out;
            out.visible = gtk_widget_get_visible(GTK_WIDGET(w));
            // A hidden window answers visible=false with no pointer or geometry, so an unknown
            // pointer is an error only for a visible window.
            if (!out.visible) return out;
            const auto pointer = gtk::geometry::cursor_position();
            if (!pointer) return fail(Error::failed("the pointer position is not known"));
            out.pointer = *pointer;
            out.position = gtk::geometry::outer_position(w);
            out.size = gtk::geometry::outer_size(w);
            return out;
        });
    }

    // The count is kept by crossings_, which the windows feed; the waiting below is done there
    // too, against a count the caller saw earlier.
    std::optional<std::uint64_t> pointer_crossings() override { return crossings_.count(); }

    bool wait_pointer_crossing(std::uint64_t seen, std::chrono::milliseconds limit,
                               const std::stop_token& stop) override {
        return crossings_.wait_past(seen, limit, stop);
    }

    Result<std::optional<Display>, Error> window_current_display(std::string_view label) override {
        return on_window<std::optional<Display>>(label, [](GtkWindow* w) { return gtk::geometry::current_display(w); });
    }

    Result<std::optional<Display>, Error> primary_display() override {
        return main_->query<std::optional<Display>>(
            []() -> Result<std::optional<Display>, Error> { return gtk::geometry::primary_display(); });
    }

    Result<CursorPosition, Error> cursor_position() override {
        return main_->query<CursorPosition>([]() -> Result<CursorPosition, Error> {
            if (auto position = gtk::geometry::cursor_position()) return *position;
            return fail(Error::failed("the pointer position is not known"));
        });
    }

    void emit_event_json(std::string_view name, std::string_view payload_json) override {
        try {
            // The script is built once and evaluated in every window.
            windows_->evaluate_everywhere(event_script_json(name, payload_json));
        } catch (...) {
            log_caught("gtk_shell");
            // Out of memory building the script: the event is lost, as a failed emit is.
        }
    }

    void emit_event_record(std::string_view name, std::string_view record_json) override {
        try {
            // The script is appended into a buffer handed out by the window set and passed on with
            // the event's name.
            std::string script = windows_->script_buffer();
            append_event_script_value(script, name, record_json);
            windows_->evaluate_newest(name, std::move(script));
        } catch (...) {
            log_caught("gtk_shell");
            // Out of memory building the script: the event is lost, as a failed emit is.
        }
    }

    Status tray_create(std::string_view id, const TrayIcon& icon, const Menu& menu) override {
        return trays_->create(id, icon, menu);
    }
    bool tray_exists(std::string_view id) override { return trays_->exists(id); }
    Status tray_set_title(std::string_view id, std::optional<std::string> title) override {
        return trays_->set_title(id, std::move(title));
    }
    Status tray_set_tooltip(std::string_view id, std::string_view tooltip) override {
        return trays_->set_tooltip(id, tooltip);
    }
    Status tray_set_menu(std::string_view id, const Menu& menu) override { return trays_->set_menu(id, menu); }
    Status menu_set_checked(std::string_view item_id, bool checked) override {
        return trays_->set_checked(item_id, checked);
    }

    void notify(std::string_view title, std::string_view body) override { notifier_->show(title, body); }

    bool activates_terminal_windows() override { return true; }

    WindowActivation activate_terminal_window(const TerminalWindowQuery& query) override {
        // The lookup runs on the main thread, where the toolkit's display lives.
        auto done = main_->query<WindowActivation>(
            [query]() -> Result<WindowActivation, Error> { return gtk::activate_terminal_window(query); });
        // A query that fails to return counts as no display, which focus_terminal_window turns
        // into the unknown-terminal error.
        return done.ok() ? done.value() : WindowActivation::NoDisplay;
    }

private:
    // Runs `read` on the main thread against a window looked up there. The label is copied into an
    // owned string because the view may not outlive the queued task. A window closed in the
    // meantime gives the no-window error.
    template <class T, class F>
    Result<T, Error> on_window(std::string_view label, F read) {
        return main_->query<T>([this, label = std::string(label), read]() -> Result<T, Error> {
            GtkWindow* window = windows_->find(label);
            if (!window) return fail(Error::failed(no_window(label)));
            return read(window);
        });
    }

    std::shared_ptr<MainThread> main_;
    WindowDescription panel_;
    // Filled in by run() and read by the window and tray callbacks, all on the main thread.
    ShellHandlers handlers_;  // main thread only
    gtk::PointerCrossings crossings_;  // outlives the windows that count into it
    std::unique_ptr<gtk::WindowSet> windows_;
    std::unique_ptr<gtk::TraySet> trays_;
    std::unique_ptr<gtk::Notifier> notifier_;
    GMainLoop* loop_ = nullptr;  // main thread only
    bool running_ = false;       // main thread only
    // Written by exit() from any thread and read by run() after the loop ends.
    std::atomic<int> exit_code_{0};
};

}  // namespace

Result<std::unique_ptr<Shell>, Error> create_gtk_shell(const ApplicationContext& context, AssetReader read_asset,
                                                       ContentTypeFn content_type,
                                                       WindowPermissionFn may_use_shell_operations) {
    // Placement, keep-above and the global pointer position need X11; under a
    // Wayland session this goes through Xwayland.
    gdk_set_allowed_backends("x11");
    // The program name is set only when nothing has set it yet and a short name exists.
    if (!g_get_prgname() && !context.identity.short_name.empty()) g_set_prgname(context.identity.short_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        // The error names DISPLAY as the toolkit saw it: ":0" gives "(DISPLAY is \":0\")", and an
        // empty or unset variable gives "(DISPLAY is not set)".
        const char* display = std::getenv("DISPLAY");
        return fail(Error::failed(std::string("no X11 display could be opened (DISPLAY is ") +
                                  (display && *display ? "\"" + std::string(display) + "\"" : std::string("not set")) +
                                  ")"));
    }
    if (!context.identity.product_name.empty()) g_set_application_name(context.identity.product_name.c_str());
    set_default_icon(context.default_window_icon_rgba);
    // The toolkit is initialised before the shell is made, so the constructor's components can use
    // it. A std::exception thrown while they are made becomes an error result, while any other
    // exception propagates.
    try {
        gtk::PageSource pages{std::move(read_asset), content_type, may_use_shell_operations};
        return std::unique_ptr<Shell>(new GtkShell(context, std::move(pages)));
    } catch (const std::exception& e) {
        return fail(Error::failed(std::string("the window shell could not be made: ") + e.what()));
    }
}

}  // namespace perivo
