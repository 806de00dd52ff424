// The fixed description of the application handed to the window shell at
// start: who the application is, the one window the shell creates by itself
// ("panel"), which windows may use the shell's own page operations, and the
// web user interface's files, compiled into the program Brotli-compressed.
// Nothing here changes while the program runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/shell.hpp"

namespace perivo {

struct AppIdentity {
    std::string product_name;  // "Perivo"
    std::string version;       // "0.1.0"
    std::string identifier;    // "dev.perivo.app"; notifications are sent under it
    std::string description;
    std::string short_name;  // "perivo"
};

struct ApplicationContext {
    AppIdentity identity;
    // The "panel" window, created by the shell when the application is built.
    WindowDescription panel_window;
    // The default window icon: 32 x 32 RGBA pixels, row by row (4096 bytes).
    std::string_view default_window_icon_rgba;
};

// Builds the context; cannot fail, every value is fixed at build time.
ApplicationContext build_application_context();

// The decompressed bytes of the asset at `path` ("/index.html",
// "/assets/..."); the empty path means "/index.html". Nothing for a path that
// is not in the table. Decompressed afresh at every call.
std::optional<std::string> read_embedded_asset(std::string_view path);

// The Content-Type to serve an asset path with, from its extension.
std::string_view asset_content_type(std::string_view path);

// The shell's own page operations (subscribing to events) are granted to the
// windows "panel" and "flow" only; page commands are open to every window.
bool window_may_use_shell_operations(std::string_view label);

// The status-bar icon "perivo-tray-symbolic": the glyph as a symbolic SVG
// (icons/perivo-tray-symbolic.svg, drawn by tools/draw_icons.py).
TrayIcon tray_icon();

}  // namespace perivo
