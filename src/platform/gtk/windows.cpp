// Builds the web-view windows from their descriptions, serves their pages on
// the application's own scheme, carries page commands out of the views and
// events into them, and turns window geometry into physical pixels.
#include "platform/gtk/windows.hpp"

#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <cmath>
#include <utility>

#include "base/json.hpp"
#include "app/bridge.hpp"
#include "platform/gtk/resize_when_drawn.hpp"
#include "platform/gtk/window_activation.hpp"
#include "base/debug_log.hpp"
#include "base/report_failure.hpp"

namespace perivo::gtk {

struct WindowSet::WebWindow {
    WindowSet* owner = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;  // our own reference
    bool accept_focus_after_map = false;
    bool dark = false;
    bool transparent = false;
    bool resize_when_drawn = false;
    // Per kind of whole-state script: whether one is being evaluated, and
    // the newest waiting for it to finish.
    struct Newest {
        bool in_flight = false;
        SharedScript waiting;
    };
    std::map<std::string, Newest, std::less<>> newest;
    // Counts the web processes the view has lost; a completion from before
    // the last loss is not counted against the new page.
    std::uint64_t page_generation = 0;
};

namespace {

// The dark appearance of a single window. GtkSettings' prefer-dark flag is
// screen-wide: setting it would also flip the panel's page to a dark colour
// scheme. So a dark window gets the X11 theme-variant hint (what GTK itself
// sets for dark applications; window managers draw a dark title bar from it),
// a colour-scheme user style sheet for the parts WebKit draws (scrollbars,
// form controls, the default canvas) and a dark background until its page
// paints. The page's own prefers-color-scheme query still follows the system.
constexpr const char* kDarkStyleSheet = ":root { color-scheme: dark; }";
constexpr GdkRGBA kDarkBackground = {0.11, 0.11, 0.12, 1.0};
constexpr GdkRGBA kTransparent = {0.0, 0.0, 0.0, 0.0};
// What a transparent pixel shows on a screen that does not composite: the X
// server ignores alpha, and a cleared premultiplied pixel is black.
constexpr GdkRGBA kUncompositedBackground = {0.0, 0.0, 0.0, 1.0};

// The event script kept for reuse is at most this large: a table that big is
// rare, and its memory is better handed back.
constexpr std::size_t kKeptScriptBytes = 16u << 20;

int to_logical(std::int64_t physical, int scale) {
    const long value = std::lround(static_cast<double>(physical) / std::max(scale, 1));
    return static_cast<int>(std::clamp<long>(value, -1'000'000, 1'000'000));
}

int logical_dimension(double value) {
    if (!std::isfinite(value)) return 1;
    return static_cast<int>(std::clamp(std::lround(value), 1L, 100'000L));
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", what.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // New windows are never opened from a page: the program opens its own.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !is_own_page_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // Reload, back and "inspect" make no sense in the panel.
    return TRUE;
}

gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* window = static_cast<WindowSet::WebWindow*>(data);
    if (window->accept_focus_after_map) {
        window->accept_focus_after_map = false;
        gtk_window_set_accept_focus(GTK_WINDOW(widget), TRUE);
    }
    return FALSE;
}

void offer_no_resizing(GtkWidget* widget, gpointer) {
    if (GdkWindow* gdk_window = gtk_widget_get_window(widget)) {
        gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE |
                                                                        GDK_FUNC_MAXIMIZE | GDK_FUNC_CLOSE));
    }
}

void set_dark_variant(GtkWidget* widget, gpointer) {
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        gdk_x11_window_set_theme_variant(gdk_window, const_cast<char*>("dark"));
}

// Answers a page's call on the main thread: the JSON text of the value (the
// bridge parses it, so every JSON value crosses unchanged) or the error.
void reply_on_main(WebKitScriptMessageReply* reply, JSCContext* context, const CommandResult& result) {
    if (result.ok()) {
        JSCValue* value = jsc_value_new_string(context, result.value().text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(reply, user_text(result.error()).c_str());
    }
}

}  // namespace

WindowSet::WindowSet(std::shared_ptr<MainThread> main, PageSource pages, std::function<void(CommandCall&)> on_command,
                     PointerCrossings& crossings)
    : main_(std::move(main)), pages_(std::move(pages)), on_command_(std::move(on_command)), crossings_(crossings) {
    // A context of our own, so the scheme is registered once per shell and
    // the views of every window share its web process (a related view takes
    // its context, and so its data manager, from the view it is related to).
    // It keeps the web data in memory: our pages are served from the program
    // and store nothing worth keeping, and a context on disk would leave
    // WebKit's caches, HSTS list and storage folders under ~/.cache and
    // ~/.local/share, which nothing would ever remove (and, without a home
    // folder, under HOME taken relative to the folder we were started from).
    context_ = webkit_web_context_new_ephemeral();
    // One settings object for every view, so that they can share a web process.
    settings_ = webkit_settings_new();
    screen_ = gdk_screen_get_default();
    if (screen_) {
        composited_handler_ =
            g_signal_connect(screen_, "composited-changed", G_CALLBACK(&WindowSet::on_composited_changed), this);
    }
    set_drawing(screen_ && gdk_screen_is_composited(screen_));
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context_, std::string(kPageScheme).c_str(), &WindowSet::on_scheme_request,
                                           this, nullptr);
}

WindowSet::~WindowSet() {
    alive_.reset();
    while (!windows_.empty()) {
        GtkWidget* widget = windows_.begin()->second->window;
        gtk_widget_destroy(widget);  // its destroy handler erases the entry
    }
    if (composited_handler_) g_signal_handler_disconnect(screen_, composited_handler_);
    g_clear_object(&settings_);
    g_clear_object(&context_);
}

// Our pages are small and mostly still. Drawn with GL compositing, every
// change (a clock text a second) redraws the whole window, which on a
// desktop without a GPU runs in software: the open panel at rest cost a
// sixth of a core that way, and the web process grew by a third. Drawn
// without it, only what changed is painted again, and over what the view
// held before: a part that turned transparent keeps its old pixels (old
// text under new, a lighter square behind a turning ring). So that way is
// only taken where no pixel is transparent: on a screen that does not
// composite, where transparency cannot be shown anyway and the transparent
// windows paint an opaque black, exactly what their transparent pixels look
// like there. A compositing screen shows the desktop through them and gets
// GL compositing, which draws every frame afresh.
void WindowSet::set_drawing(bool composited) {
    composited_ = composited;
    webkit_settings_set_hardware_acceleration_policy(
        settings_, composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    for (const auto& [label, window] : windows_) {
        if (window->transparent) webkit_web_view_set_background_color(window->view, &transparent_background());
    }
}

const GdkRGBA& WindowSet::transparent_background() const {
    return composited_ ? kTransparent : kUncompositedBackground;
}

void WindowSet::on_composited_changed(GdkScreen* screen, gpointer data) {
    auto* self = static_cast<WindowSet*>(data);
    const bool composited = gdk_screen_is_composited(screen);
    if (composited == self->composited_) return;
    debug_log("windows", Json{{"composited", composited}});
    self->set_drawing(composited);
}

bool WindowSet::exists(std::string_view label) const {
    std::lock_guard lock(labels_mutex_);
    return labels_.find(label) != labels_.end();
}

void WindowSet::release_label(std::string_view label) {
    std::lock_guard lock(labels_mutex_);
    if (auto it = labels_.find(label); it != labels_.end()) labels_.erase(it);
}

Status WindowSet::create(const WindowDescription& description) {
    if (description.label.empty()) return fail(Error::failed("a window needs a label"));
    {
        std::lock_guard lock(labels_mutex_);
        if (!labels_.insert(description.label).second) {
            return fail(Error::failed("a window labelled \"" + description.label + "\" exists already"));
        }
    }
    if (main_->is_current()) {
        Status built = build(description);
        if (!built.ok()) release_label(description.label);
        return built;
    }
    main_->post([this, description] {
        if (!build(description).ok()) release_label(description.label);
    });
    return ok_status();
}

Status WindowSet::act(std::string_view label, std::function<void(GtkWindow*)> op) {
    if (!exists(label)) return fail(Error::failed("no window labelled \"" + std::string(label) + "\""));
    main_->run_or_post([this, label = std::string(label), op = std::move(op)] {
        if (GtkWindow* window = find(label)) op(window);
    });
    return ok_status();
}

GtkWindow* WindowSet::find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : GTK_WINDOW(it->second->window);
}

WebKitWebView* WindowSet::any_view() const {
    for (const auto& [label, window] : windows_) {
        if (window->view) return window->view;
    }
    return nullptr;
}

namespace {

bool shows_own_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && is_own_page_uri(uri);
}

}  // namespace

void WindowSet::evaluate_everywhere(std::string script) {
    main_->run_or_post([this, script = std::move(script)]() mutable {
        for (const auto& [label, window] : windows_) {
            if (!shows_own_page(window->view)) continue;
            // The text is copied into the message to the web process here.
            webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        keep_for_reuse(std::move(script));
    });
}

void WindowSet::keep_for_reuse(std::string script) {
    if (script.capacity() > kKeptScriptBytes) return;
    script.clear();
    std::lock_guard lock(spare_mutex_);
    if (script.capacity() > spare_script_.capacity()) spare_script_.swap(script);
}

namespace {

// What a completion needs to find its window again, if it is still there.
struct NewestTicket {
    std::weak_ptr<int> alive;
    WindowSet* set = nullptr;
    std::string label;
    std::string kind;
    std::uint64_t page_generation = 0;
};

}  // namespace

void WindowSet::evaluate_newest(std::string_view kind, std::string script) {
    main_->run_or_post([this, kind = std::string(kind), script = std::make_shared<std::string>(std::move(script))] {
        for (const auto& [label, window] : windows_) {
            if (!shows_own_page(window->view)) continue;
            WebWindow::Newest& slot = window->newest[kind];
            if (slot.in_flight) {
                slot.waiting = script;  // an older one waiting is dropped
            } else {
                send_newest(*window, kind, script);
            }
        }
        if (script.use_count() == 1) keep_for_reuse(std::move(*script));
    });
}

void WindowSet::send_newest(WebWindow& window, const std::string& kind, const SharedScript& script) {
    window.newest[kind].in_flight = true;
    auto ticket = std::make_unique<NewestTicket>(NewestTicket{alive_, this, window.label, kind, window.page_generation});
    // The text is copied into the message to the web process here.
    webkit_web_view_evaluate_javascript(window.view, script->c_str(), static_cast<gssize>(script->size()), nullptr,
                                        nullptr, nullptr, &WindowSet::on_newest_evaluated, ticket.release());
}

void WindowSet::on_newest_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NewestTicket> ticket(static_cast<NewestTicket*>(data));
    GError* error = nullptr;
    // An error is a page without the bridge or a view that went away: either
    // way the script is done with.
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        g_object_unref(value);
    }
    g_clear_error(&error);
    if (ticket->alive.expired()) return;
    ticket->set->newest_evaluated(ticket->label, view, ticket->kind, ticket->page_generation);
}

void WindowSet::newest_evaluated(const std::string& label, GObject* view, const std::string& kind,
                                 std::uint64_t page_generation) {
    const auto found = windows_.find(label);
    // A window made since under the same label has its own count.
    if (found == windows_.end() || G_OBJECT(found->second->view) != view) return;
    WebWindow& window = *found->second;
    if (window.page_generation != page_generation) return;
    WebWindow::Newest& slot = window.newest[kind];
    slot.in_flight = false;
    SharedScript next = std::exchange(slot.waiting, nullptr);
    if (!next) return;
    if (shows_own_page(window.view)) send_newest(window, kind, next);
    if (next.use_count() == 1) keep_for_reuse(std::move(*next));
}

std::string WindowSet::script_buffer() {
    std::lock_guard lock(spare_mutex_);
    return std::exchange(spare_script_, std::string());
}

void WindowSet::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                           : "ended";
    debug_log("web_process", Json{{"terminated", why}, {"window", window->label}, {"action", "reload"}});
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        report_failure("web process",
                       "the " + window->label + " window's web process " +
                           (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "went over its memory limit") +
                           "; its page is loaded again");
    }
    // A script sent to the dead process may never say it finished: the
    // reloaded page starts with nothing in flight, and fetches the table.
    window->newest.clear();
    ++window->page_generation;
    // Without its web process the view stays blank for good; loading the
    // page again starts a new one, and the page fetches the table afresh.
    webkit_web_view_reload(view);
}

namespace {

// The top-level window, sized and drawn as described, still empty.
GtkWidget* make_toplevel(const WindowDescription& d) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, d.title.c_str());

    const int width = logical_dimension(d.width);
    const int height = logical_dimension(d.height);
    if (d.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
            gtk_widget_set_visual(widget, visual);
        }
        gtk_widget_set_app_paintable(widget, TRUE);
    }
    gtk_window_set_decorated(window, d.decorated);
    // Resizable to GTK even where the user may not resize it: GTK holds a
    // window that is not with size hints at its size (the same minimum and
    // maximum), and a window manager sizes such a window anew, where it
    // stands, as soon as the hints change, ahead of a move asked for with
    // the new size; the window would show its new size at its old place or
    // the other way round. The user is kept from resizing it by the window
    // manager functions it offers instead.
    if (!d.resizable) g_signal_connect_after(widget, "realize", G_CALLBACK(offer_no_resizing), nullptr);
    gtk_window_set_default_size(window, width, height);
    if (d.min_width || d.min_height) {
        GdkGeometry hints{};
        hints.min_width = d.min_width ? logical_dimension(*d.min_width) : 1;
        hints.min_height = d.min_height ? logical_dimension(*d.min_height) : 1;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    return widget;
}

// What the window manager is told about the window: stacking, workspaces,
// the task bar and the keyboard. Returns whether the window is to accept
// focus only once it is mapped.
//
// Undecorated X11 windows have no shadow of their own; a decorated one gets
// whatever its window manager draws, so `shadow` needs no work here.
// `accept_first_mouse` is how X11 behaves anyway: a click reaches the window
// that is under the pointer.
bool hint_window_manager(GtkWindow* window, const WindowDescription& d) {
    if (d.always_on_top) gtk_window_set_keep_above(window, TRUE);
    if (d.visible_on_all_workspaces) gtk_window_stick(window);
    if (d.skip_taskbar) {
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_skip_pager_hint(window, TRUE);
    }
    if (!d.takes_keyboard) {
        refuse_keyboard(window);
    } else if (!d.focused) {
        // Some window managers ignore focus-on-map; refusing focus until the
        // window is mapped keeps them from taking it, and it can still be
        // focused afterwards (the panel has a text field).
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_window_set_accept_focus(window, FALSE);
        return true;
    }
    return false;
}

}  // namespace

Status WindowSet::build(const WindowDescription& d) {
    auto entry = std::make_unique<WebWindow>();
    WebWindow* w = entry.get();
    w->owner = this;
    w->label = d.label;
    w->dark = d.dark;
    w->transparent = d.transparent;
    w->resize_when_drawn = d.resize_when_drawn;
    w->window = make_toplevel(d);
    w->accept_focus_after_map = hint_window_manager(GTK_WINDOW(w->window), d);

    if (Status content = add_page_content(*w, d); !content.ok()) {
        gtk_widget_destroy(w->window);
        return content;
    }
    GtkWidget* view_widget = add_view(*w);
    connect_window_signals(*w);

    windows_.emplace(d.label, std::move(entry));
    webkit_web_view_load_uri(w->view, page_uri(d.page.empty() ? "index.html" : d.page).c_str());
    if (d.visible) {
        gtk_widget_show_all(w->window);
    } else {
        gtk_widget_show(view_widget);
    }
    return ok_status();
}

// The content the window's pages get: the bridge script, the dark style
// sheet, and the channel that carries their commands out.
Status WindowSet::add_page_content(WebWindow& w, const WindowDescription& d) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const bool may_listen = pages_.may_use_shell_operations && pages_.may_use_shell_operations(d.label);
    const std::string bridge = bridge_script(d.label, may_listen);
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    if (d.dark) {
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
            kDarkStyleSheet, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, sheet);
        webkit_user_style_sheet_unref(sheet);
    }
    const std::string signal = "script-message-with-reply-received::" + std::string(kBridgeChannel);
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&WindowSet::on_script_message), &w);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content, std::string(kBridgeChannel).c_str(), nullptr)) {
        g_signal_handlers_disconnect_by_data(content, &w);
        g_object_unref(content);
        return fail(Error::failed("the page bridge could not be registered"));
    }
    w.content = content;
    return ok_status();
}

// The web view, inside the window, on the window's content; returned as
// the widget to show.
GtkWidget* WindowSet::add_view(WebWindow& w) {
    // A view related to an existing one shares its web process.
    WebKitWebView* related = any_view();
    GtkWidget* view_widget = related
                                 ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                           settings_, "user-content-manager", w.content, nullptr))
                                 : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings",
                                                           settings_, "user-content-manager", w.content, nullptr));
    WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
    w.view = view;
    if (w.transparent) {
        webkit_web_view_set_background_color(view, &transparent_background());
    } else if (w.dark) {
        webkit_web_view_set_background_color(view, &kDarkBackground);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&WindowSet::on_web_process_terminated), &w);
    if (w.resize_when_drawn) resize_when_drawn::follow(GTK_WINDOW(w.window));
    gtk_container_add(GTK_CONTAINER(w.window), view_widget);
    return view_widget;
}

// The window's own signals: its end, its mapping, its geometry, the
// pointer crossing it, and the dark variant GTK would overwrite.
void WindowSet::connect_window_signals(WebWindow& w) {
    GtkWidget* widget = w.window;
    g_signal_connect(widget, "destroy", G_CALLBACK(&WindowSet::on_window_destroy), &w);
    g_signal_connect(widget, "map-event", G_CALLBACK(on_map_event), &w);
    g_signal_connect(widget, "configure-event", G_CALLBACK(geometry::on_configure), nullptr);
    crossings_.follow(widget);
    if (w.dark) {
        // GTK writes the variant from its own settings when it realizes and
        // maps the window; ours has to come after.
        g_signal_connect_after(widget, "realize", G_CALLBACK(set_dark_variant), nullptr);
        g_signal_connect_after(widget, "map", G_CALLBACK(set_dark_variant), nullptr);
    }
}

void WindowSet::on_window_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    window->owner->forget(window);
}

void WindowSet::forget(WebWindow* window) {
    // The content manager can outlive the view; it must not call back into a
    // window that is gone.
    if (window->content) {
        g_signal_handlers_disconnect_by_data(window->content, window);
        g_clear_object(&window->content);
    }
    const std::string label = window->label;
    release_label(label);
    windows_.erase(label);  // destroys `window`
}

void WindowSet::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WindowSet*>(data);
    try {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        if (!uri || !is_own_page_uri(uri)) {
            finish_not_found(request, "no such page");
            return;
        }
        const char* raw_path = webkit_uri_scheme_request_get_path(request);
        std::string path = raw_path ? raw_path : "";
        if (path.empty() || path == "/") path = "/index.html";
        std::optional<std::string> bytes = self->pages_.read_asset ? self->pages_.read_asset(path) : std::nullopt;
        if (!bytes) {
            finish_not_found(request, "no page file at " + path);
            return;
        }
        const std::string type(self->pages_.content_type ? self->pages_.content_type(path)
                                                         : std::string_view("application/octet-stream"));
        const auto size = static_cast<gint64>(bytes->size());
        auto* owned = new std::string(std::move(*bytes));
        GBytes* data_bytes = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(data_bytes);
        g_bytes_unref(data_bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        g_object_unref(stream);
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        // The MIME type alone is not shown to a page's fetch() as a header.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", type.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    } catch (...) {
        log_caught("windows");
        finish_not_found(request, "the page file could not be read");
    }
}

gboolean WindowSet::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    try {
        const char* uri = webkit_web_view_get_uri(window->view);
        if (!uri || !is_own_page_uri(uri)) {
            webkit_script_message_reply_return_error_message(reply, "only the application's own pages may call it");
            return TRUE;
        }
        if (!jsc_value_is_string(value)) {
            webkit_script_message_reply_return_error_message(reply, "a bridge message must be JSON text");
            return TRUE;
        }
        char* text = jsc_value_to_string(value);
        Result<CommandCall, Error> parsed = parse_bridge_text(text ? text : "", window->label);
        g_free(text);
        if (!parsed.ok()) {
            webkit_script_message_reply_return_error_message(reply, user_text(parsed.error()).c_str());
            return TRUE;
        }
        CommandCall call = std::move(parsed).value();

        // The reply may come later and from any thread: keep what it needs
        // and carry the answer to the main thread.
        webkit_script_message_reply_ref(reply);
        JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        std::shared_ptr<MainThread> main = window->owner->main_;
        call.respond = answer_once(
            [main, reply, context](CommandResult result) {
                main->run_or_post([reply, context, result = std::move(result)] {
                    reply_on_main(reply, context, result);
                    webkit_script_message_reply_unref(reply);
                    g_object_unref(context);
                });
            },
            command_unanswered_text(call.name));
        if (window->owner->on_command_) {
            window->owner->on_command_(call);
        } else {
            call.respond(fail(Error::failed(command_not_found_text(call.name))));
        }
    } catch (...) {
        log_caught("windows");
        // Reached only before the reply was handed on (allocation failure).
        webkit_script_message_reply_return_error_message(reply, "the command could not be delivered");
    }
    return TRUE;
}

namespace geometry {

namespace {

// GDK counts in logical pixels, whole ones, so at a scale of 2 it can only
// place and size a window on even physical pixels. The X server counts in
// physical pixels: where the window has an X window of its own, sizes and
// positions are set there, exactly, and read back from there (undecorated
// windows only: a decorated one's frame belongs to the window manager).
// GDK is still told the logical size that covers the physical one, and what
// was asked for is kept on the window, so that GTK's own later resizes to
// whole logical pixels are put right again (on_configure below).
constexpr const char* kWantedSize = "perivo-physical-size";
constexpr const char* kWantedPosition = "perivo-physical-position";

struct XTarget {
    ::Display* display = nullptr;
    ::Window window = 0;
};

std::optional<XTarget> x_window_of(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return std::nullopt;
    return XTarget{GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window)};
}

// The X window's own geometry, its position in root coordinates.
std::optional<std::pair<PhysicalPosition, PhysicalSize>> x_geometry(const XTarget& x) {
    ::Window root = 0;
    int gx = 0;
    int gy = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (!XGetGeometry(x.display, x.window, &root, &gx, &gy, &width, &height, &border, &depth)) return std::nullopt;
    int rx = 0;
    int ry = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(x.display, x.window, root, 0, 0, &rx, &ry, &child)) return std::nullopt;
    return std::pair{PhysicalPosition{rx, ry}, PhysicalSize{width, height}};
}

template <typename T>
std::optional<T> wanted(GtkWindow* window, const char* key) {
    const auto* value = static_cast<const T*>(g_object_get_data(G_OBJECT(window), key));
    return value ? std::optional<T>(*value) : std::nullopt;
}

template <typename T>
void want(GtkWindow* window, const char* key, T value) {
    g_object_set_data_full(G_OBJECT(window), key, new T(value), [](gpointer p) { delete static_cast<T*>(p); });
}

bool exact_placement(GtkWindow* window) { return !gtk_window_get_decorated(window) && x_window_of(window).has_value(); }

// Puts the X window where it was asked to be, when GTK has moved or sized it
// to whole logical pixels since. Only a difference acts, so the
// ConfigureNotify this causes ends the round.
void apply_wanted(GtkWindow* window) {
    if (!exact_placement(window)) return;
    const XTarget x = *x_window_of(window);
    const auto now = x_geometry(x);
    if (!now) return;
    const PhysicalPosition position = wanted<PhysicalPosition>(window, kWantedPosition).value_or(now->first);
    const PhysicalSize size = wanted<PhysicalSize>(window, kWantedSize).value_or(now->second);
    if (position == now->first && size == now->second) return;
    XMoveResizeWindow(x.display, x.window, position.x, position.y, std::max(size.width, 1U), std::max(size.height, 1U));
    XFlush(x.display);
}

// The window's top-level ancestor on the screen (the window manager's
// frame around it, or the window itself).
std::optional<XTarget> frame_of(const XTarget& x) {
    XTarget top = x;
    for (int depth = 0; depth < 8; ++depth) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x.display, top.window, &root, &parent, &children, &count)) return std::nullopt;
        if (children) XFree(children);
        if (parent == root || parent == 0) return top;
        top.window = parent;
    }
    return std::nullopt;
}

int to_logical_covering(std::int64_t physical, int scale) {
    scale = std::max(scale, 1);
    const std::int64_t value = (physical + scale - 1) / scale;
    return static_cast<int>(std::clamp<std::int64_t>(value, 1, 1'000'000));
}

int to_logical_floor(std::int64_t physical, int scale) {
    scale = std::max(scale, 1);
    std::int64_t value = physical / scale;
    if (physical < 0 && physical % scale != 0) --value;
    return static_cast<int>(std::clamp<std::int64_t>(value, -1'000'000, 1'000'000));
}

}  // namespace

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer) {
    apply_wanted(GTK_WINDOW(widget));
    return FALSE;
}

int scale_of(GtkWindow* window) { return std::max(gtk_widget_get_scale_factor(GTK_WIDGET(window)), 1); }

PhysicalPosition outer_position(GtkWindow* window) {
    if (exact_placement(window)) {
        if (auto g = x_geometry(*x_window_of(window))) return g->first;
    }
    const int scale = scale_of(window);
    int x = 0;
    int y = 0;
    if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window))) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk_window, &frame);
        x = frame.x;
        y = frame.y;
    } else {
        gtk_window_get_position(window, &x, &y);
    }
    return {x * scale, y * scale};
}

PhysicalSize outer_size(GtkWindow* window) {
    if (exact_placement(window)) {
        if (auto g = x_geometry(*x_window_of(window))) return g->second;
    }
    const int scale = scale_of(window);
    int width = 0;
    int height = 0;
    if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window))) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk_window, &frame);
        width = frame.width;
        height = frame.height;
    } else {
        gtk_window_get_size(window, &width, &height);
    }
    return {static_cast<std::uint32_t>(std::max(width, 0) * scale),
            static_cast<std::uint32_t>(std::max(height, 0) * scale)};
}

std::optional<std::pair<PhysicalPosition, PhysicalSize>> frame_bounds(GtkWindow* window) {
    const auto x = x_window_of(window);
    const auto frame = x ? frame_of(*x) : std::nullopt;
    return frame ? x_geometry(*frame) : std::nullopt;
}

namespace {

// Exactly placed, the page is given the logical size that covers every
// physical pixel of the window (X clips the rest); otherwise the nearest.
std::pair<int, int> logical_size(PhysicalSize size, int scale, bool exact) {
    if (exact) return {to_logical_covering(size.width, scale), to_logical_covering(size.height, scale)};
    return {std::max(to_logical(size.width, scale), 1), std::max(to_logical(size.height, scale), 1)};
}

std::pair<int, int> logical_position(PhysicalPosition position, int scale, bool exact) {
    if (exact) return {to_logical_floor(position.x, scale), to_logical_floor(position.y, scale)};
    return {to_logical(position.x, scale), to_logical(position.y, scale)};
}

}  // namespace

void set_size(GtkWindow* window, PhysicalSize size) {
    const bool exact = exact_placement(window);
    const auto [width, height] = logical_size(size, scale_of(window), exact);
    gtk_window_resize(window, width, height);
    if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_resize(gdk_window, width, height);
    if (exact) {
        want(window, kWantedSize, size);
        apply_wanted(window);
    }
}

void set_position(GtkWindow* window, PhysicalPosition position) {
    const bool exact = exact_placement(window);
    const auto [x, y] = logical_position(position, scale_of(window), exact);
    gtk_window_move(window, x, y);
    // gtk_window_move waits for the next layout; the window should be there
    // when the caller asks for its position right after.
    if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_move(gdk_window, x, y);
    if (exact) {
        want(window, kWantedPosition, position);
        apply_wanted(window);
    }
}

std::pair<int, int> logical_size_for(GtkWindow* window, PhysicalSize size) {
    return logical_size(size, scale_of(window), exact_placement(window));
}

void set_bounds(GtkWindow* window, PhysicalPosition position, PhysicalSize size) {
    const int scale = scale_of(window);
    const bool exact = exact_placement(window);
    const auto [width, height] = logical_size(size, scale, exact);
    const auto [x, y] = logical_position(position, scale, exact);
    gtk_window_resize(window, width, height);
    if (exact) {
        want(window, kWantedSize, size);
        want(window, kWantedPosition, position);
        apply_wanted(window);
    } else if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window))) {
        gdk_window_move_resize(gdk_window, x, y, width, height);
    }
    // Only after the request: on a shown window GTK sends a move of its own
    // at once, which would come before the size.
    gtk_window_move(window, x, y);
}

std::optional<Display> display_of(GdkMonitor* monitor) {
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
    std::int64_t right = static_cast<std::int64_t>(area.x + std::max(area.width, 0)) * scale;
    std::int64_t bottom = static_cast<std::int64_t>(area.y + std::max(area.height, 0)) * scale;
    // GDK divides the X screen's physical size by the scale and drops the
    // remainder: on a 1001-pixel screen at scale 2 a monitor ends at 500
    // logical, 1000 physical pixels. A monitor that reaches the screen's
    // logical edge reaches its physical one.
    GdkScreen* screen = gdk_display_get_default_screen(gdk_monitor_get_display(monitor));
    if (screen && GDK_IS_X11_SCREEN(screen)) {
        Screen* x_screen = gdk_x11_screen_get_xscreen(screen);
        const std::int64_t screen_width = WidthOfScreen(x_screen);
        const std::int64_t screen_height = HeightOfScreen(x_screen);
        if (area.x + area.width == screen_width / scale) right = screen_width;
        if (area.y + area.height == screen_height / scale) bottom = screen_height;
    }
    Display display;
    display.position = {area.x * scale, area.y * scale};
    display.size = {static_cast<std::uint32_t>(std::max<std::int64_t>(right - display.position.x, 0)),
                    static_cast<std::uint32_t>(std::max<std::int64_t>(bottom - display.position.y, 0))};
    display.scale = scale;
    return display;
}

std::optional<Display> current_display(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window))) {
        return display_of(gdk_display_get_monitor_at_window(display, gdk_window));
    }
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    return display_of(gdk_display_get_monitor_at_point(display, x, y));
}

std::optional<Display> primary_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X servers without a primary output (Xvfb, some setups) have none: the
    // first monitor is where windows appear by default.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return display_of(monitor);
}

std::optional<CursorPosition> cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    double x = 0;
    double y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    const int scale = root ? std::max(gdk_window_get_scale_factor(root), 1) : 1;
    return CursorPosition{x * scale, y * scale};
}

}  // namespace geometry

}  // namespace perivo::gtk
