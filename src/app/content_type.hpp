// The Content-Type an asset path is served with, decided by its extension.
// Header-only and free of dependencies: the build-time embedding tool uses it
// too, so the types stored in the asset table and the ones served for any
// other path cannot drift apart.
#pragma once

#include <string_view>

namespace perivo {

// The empty path stands for the page, "/index.html". The extension is
// matched exactly (lower case), like the asset keys themselves.
constexpr std::string_view content_type_for_path(std::string_view path) {
    if (path.empty()) {
        return "text/html; charset=utf-8";
    }
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return "application/octet-stream";
    }
    const auto extension = name.substr(dot + 1);
    if (extension == "html") return "text/html; charset=utf-8";
    if (extension == "js") return "text/javascript; charset=utf-8";
    if (extension == "css") return "text/css; charset=utf-8";
    if (extension == "png") return "image/png";
    return "application/octet-stream";
}

}  // namespace perivo
