# Run by `cmake --install`: writes the desktop entry for the prefix being
# installed to and installs it (so that it is listed in install_manifest.txt
# and placed under DESTDIR like every other file).
#
# Exec holds the program's absolute path quoted as the desktop-entry format
# requires, so the entry starts the program whether or not PREFIX/bin is on
# PATH, also from a prefix with spaces or shell characters in it.

function(_perivo_under_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

_perivo_under_prefix(_bindir "${PERIVO_INSTALL_BINDIR}")
_perivo_under_prefix(_datadir "${PERIVO_INSTALL_DATADIR}")
cmake_path(ABSOLUTE_PATH _bindir NORMALIZE)
cmake_path(ABSOLUTE_PATH _datadir NORMALIZE)
set(_program "${_bindir}/perivo")

# A literal % would have to be written %%, which GLib's launchers take for
# part of the file name when they check that the program exists.
if(_program MATCHES "[\n\r\t%]")
  message(FATAL_ERROR "The desktop entry cannot name a program whose path holds a %, a line break or a tab: "
                      "${_program}\nInstall to another prefix.")
endif()
# Inside a quoted argument ", `, $ and \ are escaped with a backslash; the
# value as a whole is a string, whose own escaping doubles each backslash
# again.
string(REPLACE "\\" "\\\\" _exec "${_program}")
string(REPLACE "\"" "\\\"" _exec "${_exec}")
string(REPLACE "`" "\\`" _exec "${_exec}")
string(REPLACE "$" "\\$" _exec "${_exec}")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
set(PERIVO_DESKTOP_EXEC "\"${_exec}\"")

configure_file("${PERIVO_DESKTOP_TEMPLATE}" "${PERIVO_DESKTOP_WORK_DIR}/dev.perivo.app.desktop" @ONLY)
file(INSTALL "${PERIVO_DESKTOP_WORK_DIR}/dev.perivo.app.desktop" DESTINATION "${_datadir}/applications")
