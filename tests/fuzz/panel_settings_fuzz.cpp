// The panel's settings file as read at start. Whatever the file holds, a
// reading either fails (the defaults are used) or gives settings that, once
// normalised, are written and read back unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "app/settings.hpp"

using namespace perivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PanelSettings read;
    if (!parse_panel_settings(fuzz::as_text(data, size), read)) return 0;

    const PanelSettings normal = normalize_panel_settings(read);
    PERIVO_FUZZ_CHECK(normalize_panel_settings(normal) == normal, "normalising twice changes the settings");
    PERIVO_FUZZ_CHECK(normal.vpos >= 0.0 && normal.vpos <= 1.0, "vpos out of range");
    PERIVO_FUZZ_CHECK(normal.width >= 320.0 && normal.width <= 760.0, "width out of range");

    const std::string text = render_panel_settings(normal);
    PanelSettings again;
    PERIVO_FUZZ_CHECK(parse_panel_settings(text, again), "the written settings do not read back");
    PERIVO_FUZZ_CHECK(again == normal, "the written settings read back different");
    return 0;
}
