# The GTK window shell: the only code that includes GTK, GDK, WebKitGTK,
# AppIndicator or libnotify headers (and Xlib's, to place windows in physical
# pixels). The program links perivo_gtk; the display-free tests link
# perivo_app alone.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PERIVO_GTK_DEPS REQUIRED IMPORTED_TARGET
  gtk+-3.0
  webkit2gtk-4.1
  ayatana-appindicator3-0.1
  libnotify
  x11
  xext
)

add_library(perivo_gtk STATIC
  src/platform/gtk/gtk_shell.cpp
  src/platform/gtk/main_thread.cpp
  src/platform/gtk/windows.cpp
  src/platform/gtk/resize_when_drawn.cpp
  src/platform/gtk/tray.cpp
  src/platform/gtk/tray_fallback_icon.cpp
  src/platform/gtk/notifications.cpp
  src/platform/gtk/pointer_crossings.cpp
  src/platform/gtk/window_activation.cpp
)
target_link_libraries(perivo_gtk PUBLIC perivo_app PRIVATE PkgConfig::PERIVO_GTK_DEPS)
