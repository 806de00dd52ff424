// The indicator subclass whose fallback is our own GtkStatusIcon. The library
// calls `fallback` when no status-notifier host is there (at start, or when
// the host goes) and `unfallback` when one comes, and when the indicator is
// disposed; each icon made by the one is handed back to the other.
#include "platform/gtk/tray_fallback_icon.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator-enum-types.h>

#include <string>

namespace perivo::gtk {

namespace {

struct TrayIndicator {
    AppIndicator parent;
    GtkStatusIcon* icon;  // the icon shown now: its reference goes to the library and back to drop_fallback
    gulong title_handler;
};

struct TrayIndicatorClass {
    AppIndicatorClass parent;
};

G_DEFINE_TYPE(TrayIndicator, tray_indicator, APP_INDICATOR_TYPE)

TrayIndicator* as_tray(AppIndicator* indicator) {
    return G_TYPE_CHECK_INSTANCE_CAST(indicator, tray_indicator_get_type(), TrayIndicator);
}

// GtkStatusIcon and the menu functions that place a menu beside it are
// deprecated; they are still how GTK 3 shows an icon in an XEMBED tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// The indicator's title is what a status-notifier host shows on hover: the
// tray shows it the same way, and names the icon with it.
void show_title(TrayIndicator* self) {
    if (!self->icon) return;
    const gchar* title = app_indicator_get_title(&self->parent);
    const bool any = title && title[0] != '\0';
    gtk_status_icon_set_title(self->icon, any ? title : "");
    gtk_status_icon_set_tooltip_text(self->icon, any ? title : nullptr);
}

void on_title(GObject* indicator, GParamSpec*, gpointer) {
    show_title(as_tray(APP_INDICATOR(indicator)));
}

// Either button opens the indicator's current menu beside the icon, as a
// host opens it on a left click; the menu is read at each click, so a new
// menu (a language change) is the one shown.
void open_menu(GtkStatusIcon* icon, guint button, guint32 time, gpointer indicator) {
    GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator));
    if (!menu) return;
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void on_activate(GtkStatusIcon* icon, gpointer indicator) {
    open_menu(icon, 0, gtk_get_current_event_time(), indicator);
}

GtkStatusIcon* make_fallback(AppIndicator* indicator) {
    TrayIndicator* self = as_tray(indicator);
    // The "-panel" drawing is the one made to be shown as it is, on a tray of
    // any colour; the plain name (recoloured by GTK) only if it is missing.
    const gchar* name = app_indicator_get_icon(indicator);
    const std::string panel = std::string(name ? name : "") + "-panel";
    const char* names[] = {panel.c_str(), name};
    GIcon* drawing = g_themed_icon_new_from_names(const_cast<char**>(names), name ? 2 : 1);
    GtkStatusIcon* icon = gtk_status_icon_new_from_gicon(drawing);
    g_object_unref(drawing);
    // No gtk_status_icon_set_name: on an icon a tray has embedded already
    // (made while the tray runs) it unrealizes and shows the icon again, and
    // GTK warns about that on every start. The icon keeps the program's class.
    g_signal_connect(icon, "activate", G_CALLBACK(on_activate), indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(open_menu), indicator);
    self->icon = icon;
    if (self->title_handler == 0) {
        self->title_handler = g_signal_connect(indicator, "notify::title", G_CALLBACK(on_title), nullptr);
    }
    show_title(self);
    return icon;
}

void drop_fallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    TrayIndicator* self = as_tray(indicator);
    if (self->icon == icon) {
        self->icon = nullptr;
        if (self->title_handler != 0) g_signal_handler_disconnect(indicator, self->title_handler);
        self->title_handler = 0;
    }
    if (!icon) return;
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void tray_indicator_class_init(TrayIndicatorClass* klass) {
    AppIndicatorClass* base = APP_INDICATOR_CLASS(klass);
    base->fallback = make_fallback;
    base->unfallback = drop_fallback;
}

void tray_indicator_init(TrayIndicator* self) {
    self->icon = nullptr;
    self->title_handler = 0;
}

}  // namespace

AppIndicator* new_tray_indicator(const std::string& id, const std::string& icon_name, const std::string& theme_dir) {
    // The category goes in by its nick, as the library's own constructors pass it.
    GEnumClass* categories = G_ENUM_CLASS(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
    const GEnumValue* category = g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    gpointer made = g_object_new(tray_indicator_get_type(), "id", id.c_str(), "category",
                                 category ? category->value_nick : "ApplicationStatus", "icon-name",
                                 icon_name.c_str(), "icon-theme-path", theme_dir.c_str(), nullptr);
    g_type_class_unref(categories);
    return APP_INDICATOR(made);
}

}  // namespace perivo::gtk
