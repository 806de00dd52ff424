/*
 * Finds another application's top-level window on X11 and asks the window manager to bring it
 * forward as a pager would, and lets one of our windows refuse the keyboard until it asks for it.
 * activate_terminal_window reads the client list, matches `_NET_WM_PID` against the query's pids
 * in their order, then WM_CLASS against its classes, and sends desktop and activation messages to
 * the root. refuse_keyboard marks a window with object data and drops WM_TAKE_FOCUS once it is
 * realized. want_keyboard acts only on marked windows: it records who held the keyboard before
 * taking it, and returns it on release.
 */
#include "platform/gtk/window_activation.hpp"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <optional>
#include <string_view>
#include <vector>

namespace perivo::gtk {

namespace {

// Long enough for every client a desktop has; a longer list is cut.
constexpr long kMaxClients = 65536;
// Tells the window manager the request comes from a pager, which window
// managers honour without focus-stealing prevention.
constexpr long kSourcePager = 2;

// Reads one 32-bit CARDINAL from a property, empty when the property is missing, of another type
// or format, or not exactly one item long. Xlib hands format-32 data back as an array of longs,
// hence the cast; the buffer is freed whether or not it matched.
std::optional<unsigned long> cardinal(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1 && data != nullptr) {
        value = reinterpret_cast<unsigned long*>(data)[0];
    }
    if (data != nullptr) XFree(data);
    return value;
}

// The window manager's list of managed top-level windows; without a window
// manager that keeps one, the root's children.
std::vector<Window> top_level_windows(Display* display, Window root) {
    std::vector<Window> windows;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so up to kMaxClients windows are read; `count` holds
    // how many came back.
    const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    if (XGetWindowProperty(display, root, client_list, 0, kMaxClients, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_WINDOW && format == 32 && data != nullptr) {
        const auto* list = reinterpret_cast<Window*>(data);
        windows.assign(list, list + count);
    }
    if (data != nullptr) XFree(data);
    // A missing or empty client list falls through to the root's direct children.
    if (!windows.empty()) return windows;

    Window root_back = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, root, &root_back, &parent, &children, &n) != 0 && children != nullptr) {
        windows.assign(children, children + n);
    }
    if (children != nullptr) XFree(children);
    return windows;
}

// Case folding covers A–Z only, other bytes compare as they are: "XTerm" matches "xterm", while
// strings of different lengths never match.
bool same_ascii_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Either part of WM_CLASS, the instance name or the class, may match any wanted name. The loop
// breaks rather than returns so that both strings are freed.
bool class_matches(Display* display, Window window, const std::vector<std::string>& classes) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) return false;
    bool found = false;
    for (const std::string& wanted : classes) {
        if ((hint.res_name && same_ascii_letters(hint.res_name, wanted)) ||
            (hint.res_class && same_ascii_letters(hint.res_class, wanted))) {
            found = true;
            break;
        }
    }
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return found;
}

std::optional<Window> find_window(Display* display, const std::vector<Window>& windows,
                                  const TerminalWindowQuery& query) {
    if (!query.pids.empty()) {
        const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
        std::vector<std::optional<unsigned long>> pids;
        pids.reserve(windows.size());
        // Each window's pid is read once, not once per pid and window.
        for (const Window w : windows) pids.push_back(cardinal(display, w, wm_pid));
        // Nearest process first: the agent's own window, else its terminal's.
        for (const std::uint32_t pid : query.pids) {
            for (std::size_t i = 0; i < windows.size(); ++i) {
                if (pids[i] && *pids[i] == pid) return windows[i];
            }
        }
    }
    // Classes are tried only when no pid matched, and the first window in list order that matches
    // wins.
    if (!query.classes.empty()) {
        for (const Window w : windows) {
            if (class_matches(display, w, query.classes)) return w;
        }
    }
    return std::nullopt;
}

// An EWMH client message names the target window and goes to the root with the substructure masks,
// where the window manager listens; the data words not set stay zero.
void send_to_root(Display* display, Window root, Window window, const char* message, long l0, long l1) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.serial = 0;
    event.xclient.send_event = True;
    event.xclient.display = display;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void activate(Display* display, Window root, Window window) {
    // A window on another workspace is brought to the one in view first.
    const auto current = cardinal(display, root, XInternAtom(display, "_NET_CURRENT_DESKTOP", False));
    const auto on = cardinal(display, window, XInternAtom(display, "_NET_WM_DESKTOP", False));
    // 0xFFFFFFFF on `_NET_WM_DESKTOP` means the window is on every desktop, so no move is asked
    // then, nor when either property cannot be read.
    if (current && on && *on != *current && *on != 0xFFFFFFFFul) {
        send_to_root(display, root, window, "_NET_WM_DESKTOP", static_cast<long>(*current), kSourcePager);
    }
    // Data word 0 is the source indication and word 1 the timestamp.
    send_to_root(display, root, window, "_NET_ACTIVE_WINDOW", kSourcePager, CurrentTime);
    XRaiseWindow(display, window);
    // Sends the requests now rather than whenever GDK next flushes its connection.
    XFlush(display);
}

// Object data key set by refuse_keyboard; want_keyboard does nothing for a window without it.
constexpr const char* kRefusesKeyboard = "perivo-refuses-keyboard";
// The window that had the keyboard before the refusing window took it.
constexpr const char* kKeyboardBefore = "perivo-keyboard-before";

// Reads one WINDOW-typed property, with the same rules as cardinal.
std::optional<Window> window_property(Display* display, Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<Window> value;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
        value = reinterpret_cast<Window*>(data)[0];
    }
    if (data != nullptr) XFree(data);
    return value;
}

// A window manager that follows the desktop conventions moves the keyboard
// itself; without one, the program sets the X input focus.
bool managed_desktop(Display* display, Window root) {
    return window_property(display, root, "_NET_SUPPORTING_WM_CHECK").value_or(None) != None;
}

// Whether `inner` is `outer` or inside it (GDK gives the focus to a child).
bool within(Display* display, Window inner, Window outer) {
    // Climbs parents until `outer` is reached. None and PointerRoot, as focus values, lie inside
    // no window; a failed XQueryTree (the window is gone) counts as not within.
    while (inner != None && inner != PointerRoot) {
        if (inner == outer) return true;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display, inner, &root, &parent, &children, &n) == 0) return false;
        if (children != nullptr) XFree(children);
        // `inner` is a top-level window other than `outer`, so the climb stops.
        if (parent == root) return false;
        inner = parent;
    }
    return false;
}

Window input_focus(Display* display) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

void give_keyboard(Display* display, Window root, Window window) {
    if (managed_desktop(display, root)) {
        send_to_root(display, root, window, "_NET_ACTIVE_WINDOW", kSourcePager, CurrentTime);
    } else {
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    }
    XFlush(display);
}

void drop_take_focus(GtkWidget* widget, gpointer) {
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    const Window xid = GDK_WINDOW_XID(gdk_window);
    // With WM_TAKE_FOCUS listed, a window manager offers the window the
    // focus on a click even though its hints say it takes no input; GDK
    // then refuses it, but the user's window has lost it all the same.
    Atom* protocols = nullptr;
    int count = 0;
    // A window with no WM_PROTOCOLS has nothing to remove.
    if (XGetWMProtocols(display, xid, &protocols, &count) == 0) return;
    const Atom take_focus = XInternAtom(display, "WM_TAKE_FOCUS", False);
    std::vector<Atom> kept;
    for (int i = 0; i < count; ++i) {
        if (protocols[i] != take_focus) kept.push_back(protocols[i]);
    }
    XFree(protocols);
    // Writes the list back without WM_TAKE_FOCUS, keeping every other protocol.
    XSetWMProtocols(display, xid, kept.data(), static_cast<int>(kept.size()));
}

}  // namespace

void refuse_keyboard(GtkWindow* window) {
    g_object_set_data(G_OBJECT(window), kRefusesKeyboard, GINT_TO_POINTER(1));
    // These two set the window's hints to take no input, at mapping or later.
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_accept_focus(window, FALSE);
    // Runs after GDK's own realize handler, once the protocols it sets are on the window.
    g_signal_connect_after(window, "realize", G_CALLBACK(drop_take_focus), nullptr);
}

void want_keyboard(GtkWindow* window, bool wanted) {
    if (g_object_get_data(G_OBJECT(window), kRefusesKeyboard) == nullptr) return;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
    GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    const Window own = GDK_WINDOW_XID(gdk_window);
    const Window root = DefaultRootWindow(display);

    // Windows read here may vanish at any moment; their X errors are trapped and dropped at the
    // pop.
    gdk_x11_display_error_trap_push(gdk_display);
    // The hints change before the request, which the window manager reads after them.
    gtk_window_set_accept_focus(window, wanted ? TRUE : FALSE);
    // True when the focus is on our window or on a child of it.
    const bool holds = within(display, input_focus(display), own);
    if (wanted && !holds) {
        // The previous holder is the window manager's active window on a managed desktop, else the
        // X input focus.
        Window before = managed_desktop(display, root) ? window_property(display, root, "_NET_ACTIVE_WINDOW").value_or(None)
                                                       : input_focus(display);
        // Stored as None rather than PointerRoot or our own window, so that a release never hands
        // the keyboard back to us.
        if (before == PointerRoot || within(display, before, own)) before = None;
        // The XID rides in object data; None is stored as null, the same as no entry. A second
        // request while we hold the keyboard skips this branch and keeps the first holder.
        g_object_set_data(G_OBJECT(window), kKeyboardBefore, GSIZE_TO_POINTER(before));
        give_keyboard(display, root, own);
    } else if (!wanted) {
        const auto before = static_cast<Window>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(window), kKeyboardBefore)));
        g_object_set_data(G_OBJECT(window), kKeyboardBefore, nullptr);
        // The keyboard is handed back only while we still hold it and the earlier window is still
        // viewable; the stored window is cleared in any case.
        if (holds && before != None && viewable(display, before)) give_keyboard(display, root, before);
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

WindowActivation activate_terminal_window(const TerminalWindowQuery& query) {
    GdkDisplay* gdk_display = gdk_display_get_default();
    // Any display that is not X11 (a Wayland session) has no such windows to look at.
    if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) return WindowActivation::NoDisplay;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    const Window root = DefaultRootWindow(display);

    gdk_x11_display_error_trap_push(gdk_display);
    const std::optional<Window> window = find_window(display, top_level_windows(display, root), query);
    if (window) activate(display, root, *window);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    // Activated means a window matched; the trapped errors of activating it are not reflected
    // here.
    return window ? WindowActivation::Activated : WindowActivation::NoWindow;
}

}  // namespace perivo::gtk
