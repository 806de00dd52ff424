// The web-view windows: each a GTK window holding one WebKit view with its
// own content manager and bridge, known by its label; the pages they load
// from the application's own scheme; and the window geometry in physical
// pixels.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/pointer_crossings.hpp"
#include "app/shell.hpp"

namespace perivo::gtk {

struct PageSource {
    AssetReader read_asset;
    ContentTypeFn content_type = nullptr;
    WindowPermissionFn may_use_shell_operations = nullptr;
};

class WindowSet {
public:
    // Main thread. `on_command` gets every page command, on the main thread,
    // with `respond` already set.
    // Every window's edge crossings are counted in `crossings`, which outlives the set.
    WindowSet(std::shared_ptr<MainThread> main, PageSource pages, std::function<void(CommandCall&)> on_command,
              PointerCrossings& crossings);
    // Main thread: closes every window.
    ~WindowSet();
    WindowSet(const WindowSet&) = delete;
    WindowSet& operator=(const WindowSet&) = delete;

    // Any thread: whether a window with this label exists or is being built.
    bool exists(std::string_view label) const;

    // Any thread. The label is taken at once, so a second creation with the
    // same label fails even while the first is still queued; on the main
    // thread the window is built before this returns.
    Status create(const WindowDescription& description);

    // Any thread: runs `op` on the main thread with the window, when it still
    // exists then. Fails when no window has this label now.
    Status act(std::string_view label, std::function<void(GtkWindow*)> op);

    // Main thread: the window, or null.
    GtkWindow* find(std::string_view label) const;

    // Any thread: evaluates `script` in every view showing one of our pages.
    // Its memory is kept afterwards for script_buffer, unless it is large.
    void evaluate_everywhere(std::string script);

    // Any thread: evaluates `script`, which carries the whole state named
    // `kind` (the session table), in every view showing one of our pages, one
    // at a time per view: while a view has not finished the last one, the
    // newest waits in its place and replaces any older one waiting. A page
    // slower than the tables come (a loaded machine, a big table) so holds
    // at most one in its queue, and the small events behind it (hover, a
    // request) are not held up by a backlog of tables.
    void evaluate_newest(std::string_view kind, std::string script);

    // Any thread: an empty string holding the memory of a script evaluated
    // before, so that a large event is written without fresh pages.
    std::string script_buffer();

    struct WebWindow;  // one window's widgets and its bridge

private:
    Status build(const WindowDescription& description);
    // The steps of build, in its order.
    Status add_page_content(WebWindow& window, const WindowDescription& description);
    GtkWidget* add_view(WebWindow& window);
    void connect_window_signals(WebWindow& window);
    void forget(WebWindow* window);
    void release_label(std::string_view label);
    WebKitWebView* any_view() const;
    // How the views draw, by whether the screen composites; changes with it.
    void set_drawing(bool composited);
    const GdkRGBA& transparent_background() const;
    static void on_composited_changed(GdkScreen* screen, gpointer self);

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer window);
    static void on_window_destroy(GtkWidget*, gpointer window);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer window);
    using SharedScript = std::shared_ptr<std::string>;
    void send_newest(WebWindow& window, const std::string& kind, const SharedScript& script);
    static void on_newest_evaluated(GObject* view, GAsyncResult* result, gpointer ticket);
    void newest_evaluated(const std::string& label, GObject* view, const std::string& kind,
                          std::uint64_t page_generation);
    void keep_for_reuse(std::string script);

    std::shared_ptr<MainThread> main_;
    PageSource pages_;
    std::function<void(CommandCall&)> on_command_;
    PointerCrossings& crossings_;
    WebKitWebContext* context_ = nullptr;
    WebKitSettings* settings_ = nullptr;
    GdkScreen* screen_ = nullptr;
    gulong composited_handler_ = 0;
    bool composited_ = false;

    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;  // main thread only

    // Lets a script's completion, which may come after the set is gone,
    // find out that it is.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::mutex spare_mutex_;
    std::string spare_script_;

    mutable std::mutex labels_mutex_;
    std::set<std::string, std::less<>> labels_;
};

// Window geometry in physical pixels (logical pixels times the scale).
namespace geometry {
int scale_of(GtkWindow* window);
// Puts an exactly placed window back where it was asked to be after GTK's own moves.
gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer data);
PhysicalPosition outer_position(GtkWindow* window);
PhysicalSize outer_size(GtkWindow* window);
void set_size(GtkWindow* window, PhysicalSize size);
void set_position(GtkWindow* window, PhysicalPosition position);
// Both with one configure request: the window manager moves and sizes it at once.
void set_bounds(GtkWindow* window, PhysicalPosition position, PhysicalSize size);
// Where the window manager's frame around the window is, in physical
// pixels (the window's own place where it has none); nothing without an X
// window.
std::optional<std::pair<PhysicalPosition, PhysicalSize>> frame_bounds(GtkWindow* window);
// The logical size the window is given for this physical size.
std::pair<int, int> logical_size_for(GtkWindow* window, PhysicalSize size);
std::optional<Display> display_of(GdkMonitor* monitor);
std::optional<Display> current_display(GtkWindow* window);
std::optional<Display> primary_display();
std::optional<CursorPosition> cursor_position();
}  // namespace geometry

}  // namespace perivo::gtk
