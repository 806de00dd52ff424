# What `cmake --install build --prefix PREFIX` puts in place (GNU layout):
#   bin/perivo
#   share/applications/dev.perivo.app.desktop
#   share/icons/hicolor/{32x32,128x128,256x256}/apps/dev.perivo.app.png
#   share/icons/hicolor/scalable/status/perivo-tray-symbolic.svg
# The test support, the tests and the benchmarks are not installed. cmake
# lists every file it wrote in install_manifest.txt in the build folder.
include(GNUInstallDirs)

# The desktop entry names the installed program by its absolute path, which
# is known only when installing (--prefix may differ from the configured
# prefix), so it is written then; first, so that a prefix it cannot name
# stops the install before any file is in place.
install(CODE "
  set(PERIVO_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/dev.perivo.app.desktop.in\")
  set(PERIVO_DESKTOP_WORK_DIR \"${CMAKE_CURRENT_BINARY_DIR}/desktop-entry\")
  set(PERIVO_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(PERIVO_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
")
install(SCRIPT "${PROJECT_SOURCE_DIR}/cmake/install_desktop_entry.cmake")

# Installed stripped, as `cmake --install --strip` would: the debugging
# information makes up all but a few MB of the program and is of no use in
# the menu's copy (build/perivo keeps it). The variable is the one --strip
# sets, read by the target's install step right below.
install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
install(TARGETS perivo RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

set(_hicolor "${CMAKE_INSTALL_DATADIR}/icons/hicolor")
foreach(_icon "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
  string(REPLACE ":" ";" _icon "${_icon}")
  list(GET _icon 0 _size)
  list(GET _icon 1 _file)
  install(FILES "${PROJECT_SOURCE_DIR}/icons/${_file}" DESTINATION "${_hicolor}/${_size}/apps"
          RENAME dev.perivo.app.png)
endforeach()
# Also installed under its name, for hosts that look the status-bar icon up
# in the desktop's themes rather than in the folder the program gives them.
install(FILES "${PROJECT_SOURCE_DIR}/icons/perivo-tray-symbolic.svg" DESTINATION "${_hicolor}/scalable/status")
