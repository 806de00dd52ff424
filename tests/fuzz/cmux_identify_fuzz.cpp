// cmux's answer to "identify", read for the window to bring forward. The
// window id goes on to cmux's command line, so it must be a UUID or nothing.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "integrations/cmux_control.hpp"

using namespace perivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer = fuzz::as_text(data, size);
    if (const auto window = cmux_identify_window(answer)) {
        PERIVO_FUZZ_CHECK(is_uuid(*window), "a window id that is not a UUID");
    }
    (void)first_nonempty_line(answer);
    return 0;
}
