// The window shell: everything the program asks of the desktop, in one place.
//
// The rest of the program never sees a toolkit. It talks to the desktop only
// through this interface, whose operations are listed once below with what
// they mean. Implementations: the GTK + WebKitGTK shell (src/platform/gtk/,
// the only code that includes a toolkit header) and the recording shell used
// by the tests and by perivo-harness.
//
// Threads: every operation may be called from any thread. Operations on
// windows, the status-bar item and the pages are carried out on the main
// thread; a query called elsewhere waits until the main thread has answered.
// `run` is called once, on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/worker_set.hpp"
#include "integrations/terminal_window_lookup.hpp"

namespace perivo {

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// A monitor, in physical pixels of the desktop, with its scale factor
// (physical pixels per logical pixel).
struct Display {
    PhysicalPosition position;
    PhysicalSize size;
    double scale = 1.0;
};

// The pointer, in physical pixels of the desktop.
struct CursorPosition {
    double x = 0;
    double y = 0;
};

// A window and the pointer read at one moment: what hover tracking needs.
// Position and size are meaningful only when the window is visible.
struct WindowUnderPointer {
    bool visible = false;
    PhysicalPosition position;
    PhysicalSize size;
    CursorPosition pointer;
};

// One entry of the status-bar menu. Items and check items carry the id that
// reaches the menu handler; separators and submenus have none.
struct MenuEntry {
    enum class Kind { Item, Check, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string id;
    std::string text;
    bool checked = false;
    std::vector<MenuEntry> children;  // submenus only

    static MenuEntry item(std::string id, std::string text) {
        return {Kind::Item, std::move(id), std::move(text), false, {}};
    }
    static MenuEntry check(std::string id, std::string text, bool checked) {
        return {Kind::Check, std::move(id), std::move(text), checked, {}};
    }
    static MenuEntry separator() { return {Kind::Separator, {}, {}, false, {}}; }
    static MenuEntry submenu(std::string text, std::vector<MenuEntry> children) {
        return {Kind::Submenu, {}, std::move(text), false, std::move(children)};
    }
};
using Menu = std::vector<MenuEntry>;

// A status-bar icon, given by name so that the desktop can draw it in its
// panel's own colours: `symbolic_name` ends in "-symbolic" and `svg` is that
// icon, made of filled shapes a host can recolour. Its own colour is what a
// panel shows that draws icons as they are, so it reads on dark and light.
struct TrayIcon {
    std::string_view symbolic_name;
    std::string_view svg;
};

// A web-view window: the page served from the embedded assets, in a window
// with these properties. Sizes are logical pixels.
struct WindowDescription {
    std::string label;
    std::string title;
    std::string page = "index.html";
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool visible = true;
    bool resizable = true;
    bool decorated = true;
    bool transparent = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool focused = true;              // take focus when first shown
    // False: the window never takes the keyboard from the user's window, not
    // even when clicked, except while its page asks for it
    // (window_want_keyboard) to be typed into.
    bool takes_keyboard = true;
    bool accept_first_mouse = false;  // a click on the inactive window acts at once
    bool shadow = true;
    bool dark = false;  // dark appearance whatever the system setting
    // True: a new size reaches the screen only once the page has drawn for
    // it (window_page_drawn), or after a bounded wait; until then the window
    // shows what it showed. A shell that cannot hold it back sizes at once.
    bool resize_when_drawn = false;
};

// One JSON value, already written as compact text, so that the program's own
// records keep their key order on the way to the page.
struct JsonText {
    std::string text = "null";
    JsonText() = default;
    explicit JsonText(const Json& value) : text(to_compact(value)) {}
    explicit JsonText(const OrderedJson& value) : text(to_compact(value)) {}
    // `json` must be one well-formed JSON value (our own writers' output).
    static JsonText written(std::string json) {
        JsonText t;
        t.text = std::move(json);
        return t;
    }
};

// A command's answer: a JSON value, or the error text the page sees.
using CommandResult = Result<JsonText, Error>;

// A page's call of a native command. `respond` answers it exactly once, with
// a JSON value or an error text, from any thread.
struct CommandCall {
    std::string name;
    Json args;  // the page's argument object
    std::string window_label;
    std::function<void(CommandResult)> respond;
};

// What the program hands the shell when the event loop starts.
struct ShellHandlers {
    // Runs once on the main thread when the loop is ready and the declared
    // windows exist. An error stops the program.
    std::function<Status()> setup;
    // Every page command, on the main thread. Returns false for a name it does
    // not know, without answering; the shell then rejects the call.
    std::function<bool(CommandCall&)> dispatch;
    // A status-bar menu choice, with the item's id, on the main thread.
    std::function<void(const std::string&)> menu;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Enters the event loop: creates the declared windows, calls setup, then
    // serves pages, commands and menu choices until `exit`. Returns the code
    // given to `exit`.
    virtual int run(ShellHandlers handlers) = 0;

    // Ends the event loop; `run` returns `code`.
    virtual void exit(int code) = 0;

    // Runs `task` on the main thread, after whatever the loop is doing now.
    virtual void run_on_main_thread(std::function<void()> task) = 0;

    // Called once on the main thread after `run` has returned and every
    // thread of the program has been joined: the shell stops and joins its
    // own threads, so none outlives a quit.
    virtual void stop_threads() {}

    // --- Windows, by label ---------------------------------------------------

    virtual bool window_exists(std::string_view label) = 0;
    // Fails when a window with that label exists already.
    virtual Status create_window(const WindowDescription& description) = 0;
    virtual Status window_show(std::string_view label) = 0;
    virtual Status window_hide(std::string_view label) = 0;
    virtual Status window_set_focus(std::string_view label) = 0;
    virtual Status window_unminimize(std::string_view label) = 0;
    virtual Status window_set_title(std::string_view label, std::string_view title) = 0;
    // Size and outer position in physical pixels.
    virtual Status window_set_size(std::string_view label, PhysicalSize size) = 0;
    virtual Status window_set_position(std::string_view label, PhysicalPosition position) = 0;
    // Both in one step, so that no frame shows the new position at the old
    // size or the other way round. A shell that cannot sets the size first.
    virtual Status window_set_bounds(std::string_view label, PhysicalPosition position, PhysicalSize size) {
        Status sized = window_set_size(label, size);
        Status placed = window_set_position(label, position);
        return sized.ok() ? placed : sized;
    }
    // The same, for a new layout of the window's page: a window that
    // resizes when drawn shows its new size once the page has drawn at it
    // (window_page_drawn), until then what it showed. Any other, at once.
    virtual Status window_set_bounds_when_drawn(std::string_view label, PhysicalPosition position, PhysicalSize size) {
        return window_set_bounds(label, position, size);
    }
    virtual Status window_set_visible_on_all_workspaces(std::string_view label, bool on) = 0;
    // The page of the window has drawn a frame at this size, in logical
    // pixels, and its next frame has its top-left pixel's red
    // (premultiplied) at `tag`: a window that resizes when drawn shows the
    // size once that frame is in the window.
    virtual Status window_page_drawn(std::string_view label, double /*width*/, double /*height*/, double /*tag*/) {
        return window_exists(label) ? ok_status()
                                    : fail(Error::failed("no window labelled \"" + std::string(label) + "\""));
    }
    // For a window that does not take the keyboard: `wanted` takes it from
    // the user's window now (a text field of its page is being typed into),
    // and false gives it back to the window that had it, if it is still
    // there and the keyboard has not gone elsewhere meanwhile. A window that
    // takes the keyboard anyway ignores it, as does a shell without one.
    virtual Status window_want_keyboard(std::string_view label, bool /*wanted*/) {
        return window_exists(label) ? ok_status()
                                    : fail(Error::failed("no window labelled \"" + std::string(label) + "\""));
    }
    virtual Result<bool, Error> window_is_visible(std::string_view label) = 0;
    virtual Result<PhysicalPosition, Error> window_outer_position(std::string_view label) = 0;
    virtual Result<PhysicalSize, Error> window_outer_size(std::string_view label) = 0;
    // The display the window is on; none when the shell cannot tell.
    virtual Result<std::optional<Display>, Error> window_current_display(std::string_view label) = 0;
    virtual Result<std::optional<Display>, Error> primary_display() = 0;
    virtual Result<CursorPosition, Error> cursor_position() = 0;
    // The window's visibility, outer position and size and the pointer. A
    // shell that runs queries on another thread answers it in one query (it
    // is asked several times a second).
    virtual Result<WindowUnderPointer, Error> window_under_pointer(std::string_view label) {
        WindowUnderPointer out;
        auto visible = window_is_visible(label);
        if (!visible.ok()) return fail(visible.error());
        out.visible = *visible;
        if (!out.visible) return out;
        auto pointer = cursor_position();
        if (!pointer.ok()) return fail(pointer.error());
        auto position = window_outer_position(label);
        if (!position.ok()) return fail(position.error());
        auto size = window_outer_size(label);
        if (!size.ok()) return fail(size.error());
        out.pointer = *pointer;
        out.position = *position;
        out.size = *size;
        return out;
    }

    // A count that grows whenever the pointer may have entered or left one of
    // the shell's windows; none from a shell that cannot tell, whose windows
    // are then watched by asking where the pointer is, round after round.
    virtual std::optional<std::uint64_t> pointer_crossings() { return std::nullopt; }
    // Waits until the count differs from `seen`, `limit` has passed or `stop`
    // is requested; false only when stopped. A shell without a count waits
    // out `limit`.
    virtual bool wait_pointer_crossing(std::uint64_t /*seen*/, std::chrono::milliseconds limit,
                                       const std::stop_token& stop) {
        return sleep_unless_stopped(stop, limit);
    }

    // --- Pages ---------------------------------------------------------------

    // Sends the named event with its payload to every page of every window.
    // `payload_json` is one JSON value as text, so records written in their
    // own key order arrive in that order.
    virtual void emit_event_json(std::string_view name, std::string_view payload_json) = 0;
    void emit_event(std::string_view name, const Json& payload) { emit_event_json(name, to_compact(payload)); }
    // The same for a record every key of which the program wrote itself (no
    // key from outside, so none is "__proto__"): the page gets it as a
    // value, without a second escaping and parsing of the text. A record is
    // the whole state of its kind (the session table): a page still busy
    // with the last one gets only the newest of those sent meanwhile.
    virtual void emit_event_record(std::string_view name, std::string_view record_json) {
        emit_event_json(name, record_json);
    }

    // --- Status-bar item -----------------------------------------------------

    virtual Status tray_create(std::string_view id, const TrayIcon& icon, const Menu& menu) = 0;
    virtual bool tray_exists(std::string_view id) = 0;
    // No title shows the icon alone.
    virtual Status tray_set_title(std::string_view id, std::optional<std::string> title) = 0;
    virtual Status tray_set_tooltip(std::string_view id, std::string_view tooltip) = 0;
    virtual Status tray_set_menu(std::string_view id, const Menu& menu) = 0;
    // Sets the check mark of the check item with this id in the current menu.
    virtual Status menu_set_checked(std::string_view item_id, bool checked) = 0;

    // --- Notifications -------------------------------------------------------

    // Shows a desktop notification in the background; never waits for it.
    // Texts are plain; the shell escapes whatever its service would read as markup.
    virtual void notify(std::string_view title, std::string_view body) = 0;

    // --- Other applications' windows -----------------------------------------

    // Whether this desktop can bring another application's window to the
    // front itself (an X11 desktop). When it cannot, a click on a session
    // runs the focus plan's command as it is (the form macOS has).
    virtual bool activates_terminal_windows() = 0;

    // Finds the top-level window the query names (by process first, then by
    // class) and asks the window manager to activate it on the current
    // workspace and raise it. Blocks briefly; call it off the main thread.
    virtual WindowActivation activate_terminal_window(const TerminalWindowQuery& query) = 0;
};

}  // namespace perivo
