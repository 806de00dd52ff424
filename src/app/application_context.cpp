#include "app/application_context.hpp"

#include <brotli/decode.h>

#include <cstdint>

#include "app/content_type.hpp"
#include "app/embedded_assets.hpp"

namespace perivo {

namespace embedded {

std::optional<std::string> decode_brotli(std::string_view compressed, std::size_t decoded_size) {
    std::string out(decoded_size, '\0');
    std::size_t written = out.size();
    // One-shot decoding fails when the stream needs more room than the
    // recorded size, so a stream longer than expected is refused too.
    const auto result =
        BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()), &written,
                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || written != decoded_size) {
        return std::nullopt;
    }
    return out;
}

}  // namespace embedded

ApplicationContext build_application_context() {
    ApplicationContext context;
    context.identity = AppIdentity{
        .product_name = "Perivo",
        .version = "0.1.0",
        .identifier = "dev.perivo.app",
        .description = "Watches coding agents in a panel at the screen's edge",
        .short_name = "perivo",
    };

    // Placed and sized by the panel placement at the end of setup; until then
    // it sits wherever the desktop puts a new window.
    WindowDescription& panel = context.panel_window;
    panel.label = "panel";
    panel.title = "Perivo";
    panel.page = "index.html";
    panel.width = 58;
    panel.height = 240;
    panel.min_width.reset();
    panel.min_height.reset();
    panel.visible = true;
    panel.resizable = false;
    panel.decorated = false;
    panel.transparent = true;
    panel.always_on_top = true;
    panel.visible_on_all_workspaces = true;
    panel.skip_taskbar = true;
    panel.focused = false;
    // A panel beside the user's work: clicks act in it, typing stays with
    // the user's window.
    panel.takes_keyboard = false;
    panel.accept_first_mouse = true;
    panel.shadow = false;
    panel.dark = false;
    // Opening and folding change its size: each size shows the page laid
    // out for it from its first frame.
    panel.resize_when_drawn = true;

    context.default_window_icon_rgba = embedded::default_window_icon_rgba();
    return context;
}

std::optional<std::string> read_embedded_asset(std::string_view path) {
    const std::string_view key = path.empty() ? std::string_view("/index.html") : path;
    for (const auto& asset : embedded::assets()) {
        if (asset.key == key) {
            return embedded::decode_brotli(asset.compressed, asset.decoded_size);
        }
    }
    return std::nullopt;
}

std::string_view asset_content_type(std::string_view path) { return content_type_for_path(path); }

bool window_may_use_shell_operations(std::string_view label) { return label == "panel" || label == "flow"; }

TrayIcon tray_icon() { return {"perivo-tray-symbolic", embedded::tray_icon_svg()}; }

}  // namespace perivo
