# Compiles the page build output and the icons into perivo_app.
#
# The page is built by Vite (npm ci && npm run build at the repository root)
# into dist/; a host tool compresses its files with Brotli into a generated
# C++ source. The custom command depends on every input file, so a rebuilt
# page or a redrawn icon is embedded again at the next build.

find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(PERIVO_DIST_DIR "${PROJECT_SOURCE_DIR}/dist")
set(PERIVO_PAGE_ASSETS
  "/index.html" "${PERIVO_DIST_DIR}/index.html"
  "/assets/index-BCMo6WQ9.js" "${PERIVO_DIST_DIR}/assets/index-BCMo6WQ9.js"
  "/assets/index-B5uKNcXd.css" "${PERIVO_DIST_DIR}/assets/index-B5uKNcXd.css"
)
# The bridge script injected into every page at document start, stored as it
# is (src/app/bridge.cpp wraps it with the window's settings).
set(PERIVO_BRIDGE_SCRIPT "${PERIVO_DIST_DIR}/bridge.js")
set(PERIVO_TRAY_ICON "${PROJECT_SOURCE_DIR}/icons/perivo-tray-symbolic.svg")
set(PERIVO_WINDOW_ICON "${PROJECT_SOURCE_DIR}/icons/32x32.rgba")

set(_embed_args)
set(_embed_inputs)
list(LENGTH PERIVO_PAGE_ASSETS _count)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE 0 ${_last} 2)
  math(EXPR _j "${_i} + 1")
  list(GET PERIVO_PAGE_ASSETS ${_i} _key)
  list(GET PERIVO_PAGE_ASSETS ${_j} _file)
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR
      "The page is not built: ${_file} is missing.\n"
      "Run `npm ci && npm run build` at the repository root (${PROJECT_SOURCE_DIR}), then configure again.")
  endif()
  list(APPEND _embed_args --asset "${_key}" "${_file}")
  list(APPEND _embed_inputs "${_file}")
endforeach()
if(NOT EXISTS "${PERIVO_BRIDGE_SCRIPT}")
  message(FATAL_ERROR
    "The page is not built: ${PERIVO_BRIDGE_SCRIPT} is missing.\n"
    "Run `npm ci && npm run build` at the repository root (${PROJECT_SOURCE_DIR}), then configure again.")
endif()
list(APPEND _embed_args
  --blob bridge_script_js "${PERIVO_BRIDGE_SCRIPT}"
  --blob tray_icon_svg "${PERIVO_TRAY_ICON}"
  --blob default_window_icon_rgba "${PERIVO_WINDOW_ICON}")
list(APPEND _embed_inputs "${PERIVO_BRIDGE_SCRIPT}" "${PERIVO_TRAY_ICON}" "${PERIVO_WINDOW_ICON}")

add_executable(perivo_embed_assets tools/embed_assets.cpp)
target_include_directories(perivo_embed_assets PRIVATE src)
target_link_libraries(perivo_embed_assets PRIVATE PkgConfig::BROTLIENC PkgConfig::BROTLIDEC)

set(PERIVO_EMBEDDED_SOURCE "${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets.cpp")
file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/generated")
add_custom_command(
  OUTPUT "${PERIVO_EMBEDDED_SOURCE}"
  COMMAND perivo_embed_assets "${PERIVO_EMBEDDED_SOURCE}" ${_embed_args}
  DEPENDS perivo_embed_assets ${_embed_inputs}
  COMMENT "Embedding the page and icons"
  VERBATIM
)

target_sources(perivo_app PRIVATE
  src/app/application_context.cpp
  "${PERIVO_EMBEDDED_SOURCE}"
)
target_link_libraries(perivo_app PRIVATE PkgConfig::BROTLIDEC)
