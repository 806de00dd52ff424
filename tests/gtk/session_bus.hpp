// The desktop's side of the session bus, played by the test: a notification
// daemon that records what it is sent (and can hang on a call), and a status
// notifier host's view of an indicator's properties and menu.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace perivo::testing {

struct ReceivedNotification {
    std::string app_name;
    std::string summary;
    std::string body;
    std::string desktop_entry;
};

// Owns org.freedesktop.Notifications on the session bus. Calls are served on
// the thread running the default main loop, so create it from a thread other
// than the one the calls come from when that thread is the main loop's.
class FakeNotificationDaemon {
public:
    // `hold_first`: the first Notify gets no answer until release_held().
    // `body_markup`: whether its capabilities say it reads bodies as markup.
    explicit FakeNotificationDaemon(bool hold_first, bool body_markup = true);
    ~FakeNotificationDaemon();

    bool owns_name() const { return owns_name_; }
    std::optional<ReceivedNotification> wait(std::size_t index, std::chrono::seconds limit);
    std::size_t count();
    void release_held();

    struct State;

private:
    std::shared_ptr<State> state_;
    unsigned registration_ = 0;
    bool owns_name_ = false;
};

// One entry of an indicator's exported menu.
struct ExportedMenuItem {
    std::int32_t id = 0;
    std::string label;
    std::optional<std::int32_t> toggle_state;  // check items: 1 checked, 0 not
};

// Reads and clicks the indicator `indicator_id` exported by this process.
class IndicatorClient {
public:
    explicit IndicatorClient(std::string indicator_id);

    std::optional<std::string> property(const std::string& name);  // string properties
    std::vector<ExportedMenuItem> menu();                          // every item, depth first
    std::optional<ExportedMenuItem> find(const std::string& label);
    bool click(std::int32_t id);

private:
    std::string item_path_;
    std::string menu_path_;
};

}  // namespace perivo::testing
