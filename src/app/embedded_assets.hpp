// The files compiled into the program. The definitions are generated at build
// time by tools/embed_assets from the page build output and icons/; only the
// application context reads them directly.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace perivo::embedded {

// One page file, stored Brotli-compressed.
struct Asset {
    std::string_view key;           // the absolute path it is served at, e.g. "/index.html"
    std::string_view content_type;  // content_type_for_path(key)
    std::string_view compressed;
    std::size_t decoded_size = 0;
};

std::span<const Asset> assets();

// Stored as they are, uncompressed.
// The page bridge (ui/src/bridge.ts built into one classic script).
std::string_view bridge_script_js();
std::string_view tray_icon_svg();
std::string_view default_window_icon_rgba();

// The whole of a Brotli stream, which must decode to exactly `decoded_size`
// bytes; nothing when the stream is corrupt, truncated or of another length.
std::optional<std::string> decode_brotli(std::string_view compressed, std::size_t decoded_size);

}  // namespace perivo::embedded
