// Shows the status-bar items through Ayatana AppIndicator: writes each icon
// as a small icon theme in a private runtime folder (indicators take an icon
// name and a folder, not bytes), builds the GTK menus, and sets check marks
// without reporting them as choices.
#include "platform/gtk/tray.hpp"
#include "platform/gtk/tray_fallback_icon.hpp"
#include "base/debug_log.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace perivo::gtk {

struct TraySet::Item {
    struct Check {
        std::string id;
        GtkCheckMenuItem* item = nullptr;
        gulong handler = 0;
    };

    std::string id;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;  // our own reference
    std::vector<std::string> icon_paths;  // folders and files written, in order
    std::vector<Check> checks;  // of the current menu
};

namespace {

struct Choice {
    TraySet* set;
    std::string id;
    void (*activate)(TraySet*, const std::string&);
};

// Letters, digits, "-" and "_" only: the id becomes part of a D-Bus object
// path and of a file name.
std::string clean_name(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out.push_back(keep ? c : '_');
    }
    return out.empty() ? std::string("item") : out;
}

// $XDG_RUNTIME_DIR/perivo when it is (or can be made) a private folder of
// ours, else a fresh private folder under the temporary folder.
std::optional<std::string> make_icon_dir(bool& ours) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        const std::string dir = std::string(runtime) + "/perivo";
        if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
            struct stat st {};
            if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                ((st.st_mode & 0777) == 0700 || ::chmod(dir.c_str(), 0700) == 0)) {
                ours = false;
                return dir;
            }
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/perivo-XXXXXX";
    if (::mkdtemp(pattern.data())) {
        ours = true;
        return pattern;
    }
    return std::nullopt;
}

// The process ends without tearing the tray down, so each run leaves its
// icon folder ("APP-ITEM-PID") behind in the shared runtime folder: those of
// processes that have gone are removed (and older runs' "APP-ITEM-PID.png").
void remove_icons_of_gone_processes(const std::string& dir, const std::string& app_id) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::path path = it->path();
        std::string name = path.filename().string();
        if (!name.starts_with(app_id + "-")) continue;
        if (name.ends_with(".png")) name.resize(name.size() - 4);
        const std::size_t dash = name.rfind('-');
        const std::string digits = name.substr(dash + 1);
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);  // never follows a link
    }
}

bool write_private_file(const std::string& path, std::string_view bytes) {
    const std::string temporary = path + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    const bool complete = written == bytes.size();
    if (::close(fd) != 0 || !complete || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool make_private_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    // Left by an earlier process of the same id: inside our private folder,
    // so ours; its files are written afresh.
    struct stat st {};
    return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool valid_icon(const TrayIcon& icon) {
    constexpr std::string_view suffix = "-symbolic";
    const std::string_view name = icon.symbolic_name;
    return !icon.svg.empty() && name.size() > suffix.size() && name.ends_with(suffix) &&
           clean_name(name) == name;
}

// Writes the icon as a theme folder of one icon:
//   DIR/hicolor/scalable/status/NAME.svg        what status-notifier hosts
//       look up, and recolour for their panel since NAME ends in -symbolic;
//   DIR/hicolor/scalable/status/NAME-panel.svg  what the icon in an XEMBED
//       tray (used when no host runs, tray_fallback_icon.cpp) shows as
//       drawn, where GTK would recolour NAME in the theme's text colour,
//       black on a dark tray.
// Every folder and file made is added to `made`, also on failure.
bool write_icon_theme(const std::string& dir, const TrayIcon& icon, std::vector<std::string>& made) {
    std::string path = dir;
    for (const char* level : {"", "/hicolor", "/scalable", "/status"}) {
        path += level;
        if (!make_private_dir(path)) return false;
        made.push_back(path);
    }
    for (const char* suffix : {".svg", "-panel.svg"}) {
        const std::string file = path + "/" + std::string(icon.symbolic_name) + suffix;
        if (!write_private_file(file, icon.svg)) return false;
        made.push_back(file);
    }
    return true;
}

void remove_icon_theme(std::vector<std::string>& made) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::remove(it->c_str());
    made.clear();
}

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* choice = static_cast<Choice*>(data);
    choice->activate(choice->set, choice->id);
}

void free_choice(gpointer data, GClosure*) { delete static_cast<Choice*>(data); }

gulong connect_choice(GtkWidget* item, TraySet* set, const std::string& id,
                      void (*activate)(TraySet*, const std::string&)) {
    return g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new Choice{set, id, activate},
                                 free_choice, GConnectFlags(0));
}

GtkWidget* build_menu(const Menu& entries, TraySet* set, void (*activate)(TraySet*, const std::string&),
                      std::vector<TraySet::Item::Check>& checks) {
    GtkWidget* menu = gtk_menu_new();
    for (const MenuEntry& entry : entries) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
            case MenuEntry::Kind::Item:
                item = gtk_menu_item_new_with_label(entry.text.c_str());
                connect_choice(item, set, entry.id, activate);
                break;
            case MenuEntry::Kind::Check: {
                item = gtk_check_menu_item_new_with_label(entry.text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
                const gulong handler = connect_choice(item, set, entry.id, activate);
                checks.push_back({entry.id, GTK_CHECK_MENU_ITEM(item), handler});
                break;
            }
            case MenuEntry::Kind::Separator:
                item = gtk_separator_menu_item_new();
                break;
            case MenuEntry::Kind::Submenu:
                item = gtk_menu_item_new_with_label(entry.text.c_str());
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(entry.children, set, activate, checks));
                break;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    return menu;
}

void collect_check_ids(const Menu& entries, std::set<std::string>& ids) {
    for (const MenuEntry& entry : entries) {
        if (entry.kind == MenuEntry::Kind::Check) ids.insert(entry.id);
        collect_check_ids(entry.children, ids);
    }
}

void drop_menu(GtkWidget* menu) {
    if (!menu) return;
    gtk_widget_destroy(menu);
    g_object_unref(menu);
}

}  // namespace

TraySet::TraySet(std::shared_ptr<MainThread> main, std::string app_id, std::function<void(const std::string&)> on_menu)
    : main_(std::move(main)), app_id_(clean_name(app_id)), on_menu_(std::move(on_menu)) {}

TraySet::~TraySet() {
    for (auto& [id, item] : items_) {
        g_clear_object(&item->indicator);
        drop_menu(item->menu);
        remove_icon_theme(item->icon_paths);
    }
    items_.clear();
    if (icon_dir_ && icon_dir_is_ours_) ::rmdir(icon_dir_->c_str());
}

void TraySet::activate(const std::string& item_id) {
    try {
        if (on_menu_) on_menu_(item_id);
    } catch (...) {
        log_caught("tray");
        // A menu choice's failure must not unwind through GTK.
    }
}

bool TraySet::exists(std::string_view id) const {
    std::lock_guard lock(ids_mutex_);
    return ids_.find(id) != ids_.end();
}

Status TraySet::create(std::string_view id, const TrayIcon& icon, const Menu& menu) {
    if (!valid_icon(icon)) {
        return fail(Error::invalid(
            "the status-bar icon needs an SVG and a name of letters, digits, - and _ ending in -symbolic"));
    }
    {
        std::lock_guard lock(ids_mutex_);
        if (!ids_.insert(std::string(id)).second) {
            return fail(Error::failed("a status-bar item \"" + std::string(id) + "\" exists already"));
        }
        collect_check_ids(menu, check_ids_[std::string(id)]);
    }
    auto build = [this, id = std::string(id), name = std::string(icon.symbolic_name), svg = std::string(icon.svg),
                  menu]() -> Status {
        if (!icon_dir_) {
            icon_dir_ = make_icon_dir(icon_dir_is_ours_);
            if (icon_dir_ && !icon_dir_is_ours_) remove_icons_of_gone_processes(*icon_dir_, app_id_);
        }
        if (!icon_dir_) return fail(Error::failed("no private folder for the status-bar icon could be made"));
        auto item = std::make_unique<Item>();
        item->id = id;
        // A folder per process and item: two processes never share an icon file.
        const std::string theme_dir =
            *icon_dir_ + "/" + app_id_ + "-" + clean_name(id) + "-" + std::to_string(::getpid());
        if (!write_icon_theme(theme_dir, TrayIcon{name, svg}, item->icon_paths)) {
            remove_icon_theme(item->icon_paths);
            return fail(Error::failed("the status-bar icon could not be written to " + theme_dir));
        }
        // On GTK's search path: the icon in an XEMBED tray is looked up by
        // name in GTK's own theme.
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), theme_dir.c_str());
        const std::string indicator_id = app_id_ + "-" + clean_name(id);
        item->indicator = new_tray_indicator(indicator_id, name, theme_dir);
        app_indicator_set_status(item->indicator, APP_INDICATOR_STATUS_ACTIVE);
        item->menu = build_menu(
            menu, this, [](TraySet* set, const std::string& choice) { set->activate(choice); }, item->checks);
        g_object_ref_sink(item->menu);
        app_indicator_set_menu(item->indicator, GTK_MENU(item->menu));
        items_.emplace(id, std::move(item));
        return ok_status();
    };
    auto release_on_failure = [this, id = std::string(id)](const Status& built) {
        if (built.ok()) return;
        std::lock_guard lock(ids_mutex_);
        ids_.erase(id);
        check_ids_.erase(id);
    };
    if (main_->is_current()) {
        Status built = build();
        release_on_failure(built);
        return built;
    }
    main_->post([build, release_on_failure] { release_on_failure(build()); });
    return ok_status();
}

Status TraySet::run_on_item(std::string_view id, std::function<void(Item&)> op) {
    if (!exists(id)) return fail(Error::failed("no status-bar item \"" + std::string(id) + "\""));
    main_->run_or_post([this, id = std::string(id), op = std::move(op)] {
        if (auto it = items_.find(id); it != items_.end()) op(*it->second);
    });
    return ok_status();
}

Status TraySet::set_title(std::string_view id, std::optional<std::string> title) {
    return run_on_item(id, [title = std::move(title)](Item& item) {
        // The label sits beside the icon; the empty label shows the icon alone.
        const char* text = title ? title->c_str() : "";
        app_indicator_set_label(item.indicator, text, text);
    });
}

Status TraySet::set_tooltip(std::string_view id, std::string_view tooltip) {
    return run_on_item(
        id, [tooltip = std::string(tooltip)](Item& item) { app_indicator_set_title(item.indicator, tooltip.c_str()); });
}

Status TraySet::set_menu(std::string_view id, const Menu& menu) {
    {
        std::lock_guard lock(ids_mutex_);
        if (ids_.find(id) == ids_.end()) return fail(Error::failed("no status-bar item \"" + std::string(id) + "\""));
        std::set<std::string>& checks = check_ids_[std::string(id)];
        checks.clear();
        collect_check_ids(menu, checks);
    }
    return run_on_item(id, [this, menu](Item& item) {
        std::vector<Item::Check> checks;
        GtkWidget* fresh = build_menu(
            menu, this, [](TraySet* set, const std::string& choice) { set->activate(choice); }, checks);
        g_object_ref_sink(fresh);
        app_indicator_set_menu(item.indicator, GTK_MENU(fresh));
        drop_menu(item.menu);
        item.menu = fresh;
        item.checks = std::move(checks);
    });
}

Status TraySet::set_checked(std::string_view item_id, bool checked) {
    {
        std::lock_guard lock(ids_mutex_);
        const bool known = std::any_of(check_ids_.begin(), check_ids_.end(),
                                       [&](const auto& menu) { return menu.second.count(std::string(item_id)) > 0; });
        if (!known) return fail(Error::failed("no check item \"" + std::string(item_id) + "\" in the status-bar menu"));
    }
    main_->run_or_post([this, item_id = std::string(item_id), checked] {
        for (auto& [id, item] : items_) {
            for (auto& check : item->checks) {
                if (check.id != item_id) continue;
                // Setting the mark emits "activate"; that is not the user's choice.
                g_signal_handler_block(check.item, check.handler);
                gtk_check_menu_item_set_active(check.item, checked);
                g_signal_handler_unblock(check.item, check.handler);
            }
        }
    });
    return ok_status();
}

}  // namespace perivo::gtk
