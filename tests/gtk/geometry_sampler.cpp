// Watches one X window as the window manager places it and prints its
// rectangle on the screen, "x y width height", one line each time it differs
// from the last line, until it is ended. That is the rectangle of the frame
// the window manager holds the window in (the window itself without one):
// one request of the program is carried out on the frame in one step. It
// wakes on every configure of the window or of its frame, and looks at least
// every 10 ms besides, so a state that lasted on screen is not missed
// between two looks.
#include <X11/Xlib.h>
#include <sys/select.h>

#include <cstdio>
#include <cstdlib>

namespace {

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The window and every ancestor below the root report their configures.
void follow(Display* display, Window window) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    while (window != 0) {
        XSelectInput(display, window, StructureNotifyMask);
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
        if (children) XFree(children);
        if (parent == root) return;
        window = parent;
    }
}

// The rectangle of the window's ancestor that is a child of the root (its
// frame, or the window itself), from one request, so that position and size
// are read at the same moment.
bool frame_rectangle(Display* display, Window window, Window root, int out[4]) {
    Window parent = 0;
    Window unused = 0;
    Window* children = nullptr;
    unsigned count = 0;
    for (;; window = parent) {
        if (!XQueryTree(display, window, &unused, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
    }
    unsigned w = 0;
    unsigned h = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (!XGetGeometry(display, window, &unused, &out[0], &out[1], &w, &h, &border, &depth)) return false;
    out[2] = static_cast<int>(w);
    out[3] = static_cast<int>(h);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WINDOW-ID\n", argv[0]);
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    follow(display, window);
    const Window root = DefaultRootWindow(display);
    int last[4] = {-1, -1, -1, -1};
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            // A new frame (the window manager reparents) is followed too.
            if (event.type == ReparentNotify) follow(display, window);
        }
        int now[4] = {0, 0, 0, 0};
        if (frame_rectangle(display, window, root, now) &&
            (now[0] != last[0] || now[1] != last[1] || now[2] != last[2] || now[3] != last[3])) {
            std::printf("%d %d %d %d\n", now[0], now[1], now[2], now[3]);
            std::fflush(stdout);
            for (int i = 0; i < 4; ++i) last[i] = now[i];
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(ConnectionNumber(display), &readable);
        timeval wait{0, 10'000};
        select(ConnectionNumber(display) + 1, &readable, nullptr, nullptr, &wait);
    }
}
