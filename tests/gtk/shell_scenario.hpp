// What the scenarios on a real X server share: the test page the windows
// show, what the pages report back, the run's state, and the X tools that
// read the windows back.
//
// GTK can be opened only once per process, so the whole run is one scenario
// driven by a thread; each behaviour is checked by a step of its own, in its
// own file, and the steps run in the order the scenario needs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/gtk/gtk_shell.hpp"

namespace perivo::gtk_test {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// The test page and the windows that show it

std::optional<std::string> read_test_asset(std::string_view path);
std::string_view test_content_type(std::string_view path);
bool test_may_listen(std::string_view label);
ApplicationContext test_context();
WindowDescription flow_description();

// ---------------------------------------------------------------------------
// What the run shares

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

// The state of the one run: the shell, what its pages and menu report, and
// what the steps leave for the checks after the loop.
struct Scenario {
    explicit Scenario(Shell& running) : shell(running) {}

    Shell& shell;
    Reports reports;
    // What the page is sent and answered with: a prototype key, text that
    // would end a script or a quoted string, JavaScript's line separators,
    // and an integer as large as a double holds exactly.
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

    std::mutex calls_mutex;
    std::vector<std::string> menu_choices;  // under calls_mutex
    std::filesystem::path icon_theme;       // the tray icon's folder, once made
};

// The steps, in the order they run; each on the driver thread, the shell's
// loop running. A step stops at its first fatal failure, and the run with it.
void check_page_and_bridge(Scenario& run);
void check_panel_window(Scenario& run);
void check_queries_wait_for_main_thread(Scenario& run);
void check_flow_window(Scenario& run);
void check_events_reach_every_page(Scenario& run);
void check_busy_page_gets_newest_table(Scenario& run);
void check_other_window_calls_without_listening(Scenario& run);
void check_tray_item(Scenario& run);
void check_notifications_never_hold_main_thread(Scenario& run);
void check_notification_bodies_follow_the_daemon(Scenario& run);

// ---------------------------------------------------------------------------
// Reading the windows back

bool has_thread_named(const std::string& name);
std::string run_capture(const std::string& command);
std::optional<unsigned long> find_x_window(const std::string& title);
std::string xprop(unsigned long window);
bool contains(const std::string& text, const std::string& part);
std::size_t count_lines(const std::string& text, const std::string& line);
std::uint32_t gdk_scale();
std::string hint_size(const char* which, std::uint32_t width, std::uint32_t height);
void send_delete_window(unsigned long window);

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

}  // namespace perivo::gtk_test
