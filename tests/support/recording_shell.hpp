// A window shell without a desktop: it keeps the windows, status-bar item and
// pages as plain records and reports everything done to them as JSON lines.
// Tests and perivo-harness run the real program logic on it.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "app/application_context.hpp"
#include "app/shell.hpp"

namespace perivo {

class RecordingShell : public Shell {
public:
    // Receives every record as one compact JSON line (no newline). Called
    // from whichever thread did the thing recorded.
    using Sink = std::function<void(const std::string&)>;

    struct WindowRecord {
        WindowDescription description;
        bool visible = true;
        bool minimized = false;
        bool focused = false;
        bool all_workspaces = false;
        PhysicalSize size;
        PhysicalPosition position;
    };

    RecordingShell(const ApplicationContext& context, Sink sink);

    // The desktop the windows live on; one display.
    void set_display(Display display);
    void set_cursor(CursorPosition cursor);
    // From now on the shell counts pointer crossings, as a desktop shell
    // does; `cross` is one. `pointer_queries` counts window_under_pointer.
    void report_crossings();
    void cross();
    std::size_t pointer_queries();

    // Input side, from any thread: queued for the main loop.
    void post_command(std::uint64_t id, std::string name, Json args, std::string window_label = "panel");
    void post_menu(std::uint64_t id, std::string item_id);

    // Chooses the menu's quit item on the main loop, recording nothing: how
    // the end of the harness's input ends the program.
    void post_quit();

    // For tests that run no loop: the calling thread stands in for the main
    // thread and runs the tasks posted to it until `done` holds. False when
    // `limit` passed first (a test's failure, never its pace).
    bool run_posted_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Inspection, from any thread.
    std::optional<WindowRecord> window(std::string_view label);
    std::optional<std::string> tray_title();
    // The code `exit` was called with; none while the loop may go on.
    std::optional<int> exit_requested();
    std::string tray_tooltip();
    Menu tray_menu();

    int run(ShellHandlers handlers) override;
    void exit(int code) override;
    void run_on_main_thread(std::function<void()> task) override;
    // Records {"threads_left":[NAME,...]}: the threads of the process still
    // running besides the calling one, in no order.
    void stop_threads() override;

    bool window_exists(std::string_view label) override;
    Status create_window(const WindowDescription& description) override;
    Status window_show(std::string_view label) override;
    Status window_hide(std::string_view label) override;
    Status window_set_focus(std::string_view label) override;
    Status window_unminimize(std::string_view label) override;
    Status window_set_title(std::string_view label, std::string_view title) override;
    Status window_set_size(std::string_view label, PhysicalSize size) override;
    Status window_set_position(std::string_view label, PhysicalPosition position) override;
    Status window_set_visible_on_all_workspaces(std::string_view label, bool on) override;
    Result<bool, Error> window_is_visible(std::string_view label) override;
    Result<PhysicalPosition, Error> window_outer_position(std::string_view label) override;
    Result<PhysicalSize, Error> window_outer_size(std::string_view label) override;
    Result<std::optional<Display>, Error> window_current_display(std::string_view label) override;
    Result<std::optional<Display>, Error> primary_display() override;
    Result<CursorPosition, Error> cursor_position() override;
    Result<WindowUnderPointer, Error> window_under_pointer(std::string_view label) override;
    std::optional<std::uint64_t> pointer_crossings() override;
    bool wait_pointer_crossing(std::uint64_t seen, std::chrono::milliseconds limit,
                               const std::stop_token& stop) override;

    void emit_event_json(std::string_view name, std::string_view payload_json) override;

    Status tray_create(std::string_view id, const TrayIcon& icon, const Menu& menu) override;
    bool tray_exists(std::string_view id) override;
    Status tray_set_title(std::string_view id, std::optional<std::string> title) override;
    Status tray_set_tooltip(std::string_view id, std::string_view tooltip) override;
    Status tray_set_menu(std::string_view id, const Menu& menu) override;
    Status menu_set_checked(std::string_view item_id, bool checked) override;

    void notify(std::string_view title, std::string_view body) override;

    // Never activates windows itself; a call is recorded as
    // {"activate":{"pids":[..],"classes":[..]}} and answered with the outcome
    // set here (no window, unless told otherwise).
    bool activates_terminal_windows() override { return false; }
    WindowActivation activate_terminal_window(const TerminalWindowQuery& query) override;
    void set_window_activation(WindowActivation outcome);

private:
    void record(const OrderedJson& line);
    // Applies `change` to the window under the lock; an error when there is none.
    Status with_window(std::string_view label, const std::function<void(WindowRecord&)>& change);

    Sink sink_;
    WindowDescription panel_;
    std::mutex sink_mutex_;

    std::mutex mutex_;  // guards everything below
    std::condition_variable wake_;
    std::condition_variable_any crossed_;
    std::optional<std::uint64_t> crossings_;
    std::size_t pointer_queries_ = 0;
    std::deque<std::function<void()>> tasks_;
    std::optional<int> exit_code_;
    ShellHandlers handlers_;
    std::map<std::string, WindowRecord, std::less<>> windows_;
    Display display_{{0, 0}, {1920, 1080}, 1.0};
    CursorPosition cursor_;
    bool tray_ = false;
    std::optional<std::string> tray_title_;
    std::string tray_tooltip_;
    Menu tray_menu_;
    WindowActivation window_activation_ = WindowActivation::NoWindow;
};

}  // namespace perivo
