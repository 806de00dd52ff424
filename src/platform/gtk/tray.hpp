// The status-bar items: Ayatana AppIndicators with a GTK menu built from the
// program's menu description, whose choices reach the program by item id.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/gtk/main_thread.hpp"
#include "app/shell.hpp"

namespace perivo::gtk {

class TraySet {
public:
    // `app_id` prefixes the indicators' ids (their D-Bus names); `on_menu`
    // gets each chosen item's id on the main thread.
    TraySet(std::shared_ptr<MainThread> main, std::string app_id, std::function<void(const std::string&)> on_menu);
    // Main thread: removes the items and the icon folders written for them.
    ~TraySet();
    TraySet(const TraySet&) = delete;
    TraySet& operator=(const TraySet&) = delete;

    // Any thread. The id is taken at once; the item is built on the main
    // thread (before this returns when called there).
    Status create(std::string_view id, const TrayIcon& icon, const Menu& menu);
    bool exists(std::string_view id) const;
    Status set_title(std::string_view id, std::optional<std::string> title);
    Status set_tooltip(std::string_view id, std::string_view tooltip);
    Status set_menu(std::string_view id, const Menu& menu);
    // Fails when no current menu has a check item with this id.
    Status set_checked(std::string_view item_id, bool checked);

    struct Item;  // one indicator, its menu and the check items in it

private:
    Status run_on_item(std::string_view id, std::function<void(Item&)> op);
    void activate(const std::string& item_id);

    std::shared_ptr<MainThread> main_;
    std::string app_id_;
    std::function<void(const std::string&)> on_menu_;
    std::map<std::string, std::unique_ptr<Item>, std::less<>> items_;  // main thread only
    std::optional<std::string> icon_dir_;                              // main thread only
    bool icon_dir_is_ours_ = false;                                    // made by mkdtemp: removed with the items

    mutable std::mutex ids_mutex_;
    std::set<std::string, std::less<>> ids_;
    // The check item ids of each item's latest menu, recorded when the menu
    // is given (not when the main thread builds it), so calls made in order
    // from any thread see the menus in that order.
    std::map<std::string, std::set<std::string>, std::less<>> check_ids_;
};

}  // namespace perivo::gtk
