// The status-bar item as a status-notifier host sees it: its icon as a
// theme of its own, its title and tooltip, and its menu with check marks
// and choices.
#include "shell_scenario.hpp"

#include "session_bus.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <utility>

namespace perivo::gtk_test {

// The item's icon, title, tooltip and menu reach the host; the host's
// choices reach the menu handler.
void check_tray_item(Scenario& run) {
    Shell& shell = run.shell;
    const Menu menu = {
        MenuEntry::item("toggle", "Show / hide panel"),
        MenuEntry::separator(),
        MenuEntry::submenu("Vertical position", {MenuEntry::item("vpos-top", "Top")}),
        MenuEntry::check("pin", "Keep panel expanded", false),
        MenuEntry::item("quit", "Quit"),
    };
    // Icon folders left by runs that have ended go when the icon is
    // written; those of running processes stay.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    const std::filesystem::path icon_dir = std::filesystem::path(runtime) / "perivo";
    const pid_t gone = [] {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }();
    const std::filesystem::path left_folder = icon_dir / ("perivo-main-" + std::to_string(gone));
    const std::filesystem::path left_png = icon_dir / ("perivo-main-" + std::to_string(gone) + ".png");
    const std::filesystem::path running = icon_dir / ("perivo-main-" + std::to_string(::getppid()));
    for (const auto& folder : {left_folder / "hicolor", running}) std::filesystem::create_directories(folder);
    std::ofstream(left_png) << "png";
    std::filesystem::permissions(icon_dir, std::filesystem::perms::owner_all);

    const TrayIcon icon = tray_icon();
    const std::string icon_name(icon.symbolic_name);
    EXPECT_FALSE(shell.tray_create("main", TrayIcon{"perivo-tray", icon.svg}, menu).ok())
        << "a name hosts would not recolour";
    EXPECT_FALSE(shell.tray_create("main", TrayIcon{"../x-symbolic", icon.svg}, menu).ok());
    EXPECT_FALSE(shell.tray_create("main", TrayIcon{icon.symbolic_name, ""}, menu).ok());
    EXPECT_FALSE(shell.tray_exists("main"));
    EXPECT_TRUE(shell.tray_create("main", icon, menu).ok());
    EXPECT_TRUE(shell.tray_exists("main"));
    EXPECT_FALSE(shell.tray_create("main", icon, menu).ok());
    EXPECT_FALSE(shell.tray_set_tooltip("other", "x").ok());
    EXPECT_FALSE(shell.menu_set_checked("toggle", true).ok()) << "a plain item has no check mark";
    EXPECT_FALSE(shell.menu_set_checked("nothing", true).ok());

    EXPECT_TRUE(eventually([&] {
        return !std::filesystem::exists(left_folder) && !std::filesystem::exists(left_png);
    })) << "the icons of an ended run were left";
    EXPECT_TRUE(std::filesystem::exists(running));
    // The icon is written as a theme folder of its own inside a
    // private folder, and the indicator is given its name and that
    // folder, as a host reads them.
    run.icon_theme = icon_dir / ("perivo-main-" + std::to_string(::getpid()));
    perivo::testing::IndicatorClient indicator("perivo_main");
    EXPECT_TRUE(eventually([&] { return indicator.property("IconName") == icon_name; }));
    EXPECT_EQ(indicator.property("IconThemePath"), run.icon_theme.string());
    EXPECT_EQ(std::filesystem::status(icon_dir).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // Looked up as a host does (GTK's own search path and the
    // indicator's folder), the name finds a symbolic icon of these
    // bytes; the "-panel" name, which the icon in an XEMBED tray
    // prefers when no host runs, finds the same drawing, shown as drawn.
    struct Found {
        std::string file;
        bool symbolic = false;
    };
    auto look_up = [&](const std::string& name) {
        std::promise<std::optional<Found>> found;
        shell.run_on_main_thread([&] {
            GtkIconTheme* theme = gtk_icon_theme_new();
            gtk_icon_theme_append_search_path(theme, run.icon_theme.c_str());
            std::optional<Found> result;
            if (GtkIconInfo* info =
                    gtk_icon_theme_lookup_icon(theme, name.c_str(), 22, GtkIconLookupFlags(0))) {
                result = Found{gtk_icon_info_get_filename(info), gtk_icon_info_is_symbolic(info) != FALSE};
                g_object_unref(info);
            }
            g_object_unref(theme);
            found.set_value(result);
        });
        return found.get_future().get();
    };
    for (const auto& [name, symbolic] : {std::pair{icon_name, true}, std::pair{icon_name + "-panel", false}}) {
        const auto found = look_up(name);
        ASSERT_TRUE(found.has_value()) << name;
        EXPECT_EQ(std::filesystem::path(found->file).parent_path(), run.icon_theme / "hicolor/scalable/status")
            << name;
        EXPECT_EQ(found->symbolic, symbolic) << name;
        std::ifstream in(found->file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), icon.svg)
            << found->file;
    }
    EXPECT_TRUE(shell
                    .tray_set_title("main", std::string("\xE2\x97\x8F"
                                                        "2 \xE2\x9A\xA0"
                                                        "1"))
                    .ok());
    EXPECT_TRUE(eventually([&] {
        return indicator.property("XAyatanaLabel") ==
               "\xE2\x97\x8F"
               "2 \xE2\x9A\xA0"
               "1";
    }));
    EXPECT_TRUE(shell.tray_set_title("main", std::nullopt).ok());
    EXPECT_TRUE(eventually([&] { return indicator.property("XAyatanaLabel") == ""; }));
    EXPECT_TRUE(shell.tray_set_tooltip("main", "Perivo: 2 sessions").ok());
    EXPECT_TRUE(eventually([&] { return indicator.property("Title") == "Perivo: 2 sessions"; }));

    auto find = [&](const std::string& label) { return indicator.find(label); };
    ASSERT_TRUE(eventually([&] { return find("Show / hide panel").has_value(); })) << "menu not exported";
    EXPECT_TRUE(find("Vertical position").has_value());
    EXPECT_EQ(find("Keep panel expanded")->toggle_state, 0);

    // A check mark set by the program is shown and is not a choice.
    EXPECT_TRUE(shell.menu_set_checked("pin", true).ok());
    EXPECT_TRUE(eventually([&] { return find("Keep panel expanded")->toggle_state == 1; }));

    // Choices made in the host reach the menu handler by id, also
    // from a submenu and from a check item.
    ASSERT_TRUE(find("Top").has_value());
    EXPECT_TRUE(indicator.click(find("Top")->id));
    EXPECT_TRUE(indicator.click(find("Keep panel expanded")->id));
    auto choices = [&] {
        std::lock_guard lock(run.calls_mutex);
        return run.menu_choices;
    };
    EXPECT_TRUE(eventually([&] { return choices().size() == 2; }));
    EXPECT_EQ(choices(), (std::vector<std::string>{"vpos-top", "pin"}));

    // A new menu replaces the old one; its check items are known at once.
    Menu relabelled = menu;
    relabelled[3] = MenuEntry::check("pin", "Keep expanded", true);
    EXPECT_TRUE(shell.tray_set_menu("main", relabelled).ok());
    EXPECT_TRUE(shell.menu_set_checked("pin", false).ok());
    EXPECT_TRUE(eventually([&] {
        auto item = find("Keep expanded");
        return item && item->toggle_state == 0 && !find("Keep panel expanded");
    }));
    EXPECT_EQ(choices().size(), 2u) << "setting check marks reported choices";
}

}  // namespace perivo::gtk_test
