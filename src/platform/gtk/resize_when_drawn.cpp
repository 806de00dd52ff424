#include "platform/gtk/resize_when_drawn.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/debug_log.hpp"
#include "platform/gtk/windows.hpp"

namespace perivo::gtk::resize_when_drawn {

namespace {

constexpr const char* kKey = "perivo-resize-when-drawn";
constexpr const char* kCoverName = "Perivo: the screen held while the panel changes size";
// How long the screen is held for a page that does not say it drew: a page
// that is gone or stuck still gets its window shown, only not yet drawn.
// The first frames of a layout drawn with GL in software, on a busy
// machine, take seconds; a page that said it drew gets the wait again for
// its next frame.
constexpr guint kPageWaitMs = 6000;

// A rectangle of the screen in physical pixels.
struct Rect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    std::int64_t right() const { return x + width; }
    std::int64_t bottom() const { return y + height; }
};

Rect bounding(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const std::int64_t x = std::min(a.x, b.x);
    const std::int64_t y = std::min(a.y, b.y);
    return {x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
}

Rect intersection(const Rect& a, const Rect& b) {
    const std::int64_t x = std::max(a.x, b.x);
    const std::int64_t y = std::max(a.y, b.y);
    return {x, y, std::max<std::int64_t>(std::min(a.right(), b.right()) - x, 0),
            std::max<std::int64_t>(std::min(a.bottom(), b.bottom()) - y, 0)};
}

bool contains(const Rect& outer, const Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
           inner.bottom() <= outer.bottom();
}

Rect rect_of(PhysicalPosition position, PhysicalSize size) { return {position.x, position.y, size.width, size.height}; }

struct Held {
    GtkWindow* window = nullptr;
    ::Display* display = nullptr;
    // The window that shows the copy of the screen. It is made with the
    // panel and kept, unmapped between uses: a compositing manager draws a
    // window only once it has seen it damaged, which it can only see of a
    // window it has known since before it was painted.
    ::Window cover = 0;
    bool up = false;
    Rect covered;
    // The logical size the page is to draw at, while the screen is held.
    std::optional<std::pair<int, int>> awaited;
    // What the page last said it drew: the size, and the corner pixel's
    // red in its frame after.
    struct Drawn {
        std::pair<int, int> size;
        int tag = 0;
    };
    std::optional<Drawn> drawn;
    // Whether the page has said it drew at all: before, it is still loading
    // and there is nothing of it to wait for.
    bool page_seen = false;
    guint wait = 0;
    guint look = 0;

    void stop_waiting() {
        if (wait) g_source_remove(std::exchange(wait, 0));
        if (look) g_source_remove(std::exchange(look, 0));
        drawn.reset();
    }
    // Takes the copy down, and lets its picture go.
    void drop_cover() {
        if (cover && up) {
            XUnmapWindow(display, cover);
            XSetWindowBackgroundPixmap(display, cover, None);
        }
        up = false;
        covered = {};
    }
    void destroy_cover() {
        drop_cover();
        if (cover) XDestroyWindow(display, std::exchange(cover, 0));
    }
    ~Held() {
        stop_waiting();
        destroy_cover();
    }
};

Held* held_of(GtkWindow* window) { return static_cast<Held*>(g_object_get_data(G_OBJECT(window), kKey)); }

std::optional<::Window> x_window(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return std::nullopt;
    return GDK_WINDOW_XID(gdk_window);
}

// Where the window and its frame are on the screen now.
Rect on_screen_now(GtkWindow* window) {
    const Rect client = rect_of(geometry::outer_position(window), geometry::outer_size(window));
    const auto frame = geometry::frame_bounds(window);
    return frame ? bounding(client, rect_of(frame->first, frame->second)) : client;
}

// The window's size now, as its page sees it (logical pixels).
std::pair<int, int> logical_size_now(GtkWindow* window) {
    return geometry::logical_size_for(window, geometry::outer_size(window));
}

// Holds `area` of the screen as it is now (and what was held already):
// a copy of its pixels goes up above everything, unmanaged, taking no
// pointer, so that the window can change under it. The copy is the
// window's background, painted by the X server as the window appears:
// there is no moment it is up without its picture.
bool hold(Held& held, Rect area) {
    ::Display* display = held.display;
    const int screen = DefaultScreen(display);
    const ::Window root = RootWindow(display, screen);
    area = intersection(held.up ? bounding(held.covered, area) : area,
                        Rect{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
    if (area.empty() || !held.cover) return false;
    if (held.up && contains(held.covered, area)) return true;
    const auto width = static_cast<unsigned>(area.width);
    const auto height = static_cast<unsigned>(area.height);
    // As the screen shows it: with a compositing manager, what it drew;
    // where a copy is up already, that copy.
    const ::Pixmap picture = XCreatePixmap(display, root, width, height, DefaultDepth(display, screen));
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;
    values.graphics_exposures = False;
    GC gc = XCreateGC(display, root, GCSubwindowMode | GCGraphicsExposures, &values);
    XCopyArea(display, root, picture, gc, static_cast<int>(area.x), static_cast<int>(area.y), width, height, 0, 0);
    XFreeGC(display, gc);
    XSetWindowBackgroundPixmap(display, held.cover, picture);
    XMoveResizeWindow(display, held.cover, static_cast<int>(area.x), static_cast<int>(area.y), width, height);
    if (held.up) {
        XClearWindow(display, held.cover);
        XRaiseWindow(display, held.cover);
    } else {
        XMapRaised(display, held.cover);
    }
    held.up = true;
    // The window keeps its own reference to its background.
    XFreePixmap(display, picture);
    XFlush(display);
    held.covered = area;
    return true;
}

gboolean on_wait_over(gpointer data);

void start_waiting(Held& held) {
    held.stop_waiting();
    held.wait = g_timeout_add(kPageWaitMs, on_wait_over, &held);
}

// The window is painted as its page last drew and the copy goes, with the
// X server held, so no one sees the copy gone and the window not yet
// painted. `drawn` is the size the page drew at: nothing happens unless it
// is the newest size asked for and the window has it (a page that drew
// the open panel, then folds, says it drew at the open size once more).
void show(Held& held, std::optional<std::pair<int, int>> drawn) {
    if (!held.up) return;
    if (drawn && drawn != held.awaited) return;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(held.window));
    GdkDisplay* gdk_display = gtk_widget_get_display(GTK_WIDGET(held.window));
    gdk_x11_display_grab(gdk_display);
    if (drawn && *drawn != logical_size_now(held.window)) {
        gdk_x11_display_ungrab(gdk_display);
        return;
    }
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(held.window)));
    // A window that does not composite paints only what is not covered:
    // the copy goes first. A compositing manager keeps the window's
    // pixels under the copy and may draw between the two changes: there the
    // window is painted first, so it never sees the copy gone and the
    // window's old pixels.
    if (!composited) XUnmapWindow(held.display, held.cover);
    if (gdk_window && gtk_widget_get_mapped(GTK_WIDGET(held.window))) {
        gdk_window_invalidate_rect(gdk_window, nullptr, TRUE);
        // Painted now, while the server is held; GTK's own paint comes
        // at the next frame, after the server is let go.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_process_updates(gdk_window, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    if (composited) {
        XSync(held.display, False);
        XUnmapWindow(held.display, held.cover);
    }
    XSync(held.display, False);
    held.drop_cover();
    held.awaited.reset();
    held.stop_waiting();
    gdk_x11_display_ungrab(gdk_display);
}

// The red (of 255, premultiplied) of the window's top-left pixel as the
// window holds it now, or nothing where it cannot be told (a window that is
// not drawn with alpha, whose pixels the page's tag does not reach as is).
std::optional<int> corner_tag(Held& held) {
    const std::optional<::Window> window = x_window(held.window);
    if (!window) return std::nullopt;
    GdkDisplay* gdk_display = gtk_widget_get_display(GTK_WIDGET(held.window));
    gdk_x11_display_error_trap_push(gdk_display);
    XImage* image = XGetImage(held.display, *window, 0, 0, 1, 1, AllPlanes, ZPixmap);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (!image) return std::nullopt;
    std::optional<int> tag;
    if (image->depth == 32) tag = static_cast<int>((XGetPixel(image, 0, 0) & image->red_mask) >> 16);
    XDestroyImage(image);
    return tag;
}

// Shows the new size once the page has drawn at it. With a compositing
// manager WebKit's frames reach the window some time after the page drew
// them, and the page's frame at the new size may not be there yet when
// it says it drew: the frame after that one carries the page's tag in the
// corner pixel, and the window shows once its pixel has it (it is looked
// at again after each paint). Without one, WebKit draws in this process
// from what the page drew, which the window is painted with as it shows.
void show_if_drawn(Held& held) {
    if (!held.up || !held.drawn) return;
    const Held::Drawn drawn = *held.drawn;
    if (gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(held.window)))) {
        const std::optional<int> tag = corner_tag(held);
        if (tag && *tag != drawn.tag) return;
    }
    show(held, drawn.size);
}

gboolean look_again(gpointer data) {
    auto& held = *static_cast<Held*>(data);
    held.look = 0;
    show_if_drawn(held);
    return G_SOURCE_REMOVE;
}

// A paint of the window may have brought the frame waited for; it is in
// the window once the paint is over.
gboolean on_drawn(GtkWidget*, cairo_t*, gpointer data) {
    auto& held = *static_cast<Held*>(data);
    if (held.up && held.drawn && !held.look)
        held.look = g_idle_add_full(G_PRIORITY_HIGH_IDLE, look_again, &held, nullptr);
    return FALSE;
}

gboolean on_wait_over(gpointer data) {
    auto& held = *static_cast<Held*>(data);
    held.wait = 0;
    debug_log("windows", Json{{"resize", "the page did not say it drew at its new size; shown anyway"}});
    show(held, std::nullopt);
    return G_SOURCE_REMOVE;
}

// The copy's window, unmapped, made as the panel gets its X window.
void on_realize(GtkWidget* widget, gpointer data) {
    auto& held = *static_cast<Held*>(data);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (held.cover || !gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
    held.display = GDK_WINDOW_XDISPLAY(gdk_window);
    // Without the shape extension the copy would catch the pointer: the
    // panel's size then changes at once, as it always could.
    int shape_event = 0;
    int shape_error = 0;
    if (!XShapeQueryExtension(held.display, &shape_event, &shape_error)) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = None;
    attributes.border_pixel = 0;
    held.cover =
        XCreateWindow(held.display, DefaultRootWindow(held.display), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWBorderPixel, &attributes);
    // The pointer goes through to the panel beneath: no crossing, no
    // click lands on the copy.
    XShapeCombineRectangles(held.display, held.cover, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    // Named for whoever lists the screen's windows (and the tests, which
    // wait for it to be gone).
    XStoreName(held.display, held.cover, kCoverName);
    XFlush(held.display);
}

// Nothing of a window that is not on screen is to be held.
void on_unmap(GtkWidget*, gpointer data) {
    auto& held = *static_cast<Held*>(data);
    held.stop_waiting();
    held.drop_cover();
    held.awaited.reset();
}

void on_destroy(GtkWidget*, gpointer data) {
    auto& held = *static_cast<Held*>(data);
    held.stop_waiting();
    held.destroy_cover();
    held.awaited.reset();
}

}  // namespace

void follow(GtkWindow* window) {
    if (held_of(window)) return;
    auto* held = new Held{};
    held->window = window;
    g_object_set_data_full(G_OBJECT(window), kKey, held, [](gpointer p) { delete static_cast<Held*>(p); });
    g_signal_connect(window, "unmap", G_CALLBACK(on_unmap), held);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), held);
    g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), held);
    g_signal_connect_after(window, "draw", G_CALLBACK(on_drawn), held);
}

void set_bounds(GtkWindow* window, PhysicalPosition position, PhysicalSize size, bool for_page) {
    Held* held = held_of(window);
    const std::optional<::Window> x = x_window(window);
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    const bool on_screen = x && gtk_widget_get_mapped(GTK_WIDGET(window)) && gdk_window_is_viewable(gdk_window) &&
                           !gtk_window_get_decorated(window);
    const bool resized = on_screen && geometry::outer_size(window) != size;
    // A move alone shows the same pixels at the new place, in one step.
    if (!held || !on_screen || !held->page_seen || (!held->up && (!resized || !for_page))) {
        geometry::set_bounds(window, position, size);
        return;
    }
    held->display = GDK_WINDOW_XDISPLAY(gdk_window);
    const bool was_held = held->up;
    if (!hold(*held, bounding(on_screen_now(window), rect_of(position, size)))) {
        geometry::set_bounds(window, position, size);
        return;
    }
    held->awaited = geometry::logical_size_for(window, size);
    if (!was_held) start_waiting(*held);
    geometry::set_bounds(window, position, size);
}

void page_drawn(GtkWindow* window, int width, int height, int tag) {
    Held* held = held_of(window);
    if (!held) return;
    held->page_seen = true;
    if (!held->up) return;
    // A page that says it drew is alive: its frame gets the whole wait.
    start_waiting(*held);
    held->drawn = Held::Drawn{{width, height}, tag};
    show_if_drawn(*held);
}

}  // namespace perivo::gtk::resize_when_drawn
