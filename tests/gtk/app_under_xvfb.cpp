// The whole program on the GTK shell, with a test page in place of the real
// one: the page drives the page commands the way the panel does, so a
// script can check with X11 tools that the real windows move and resize.
#include "app/application_context.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "app/app.hpp"

namespace {

const char* const kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Perivo</title></head>
<body style="margin:0;background:#2a6">
<script>
const bridge = window.perivoBridge;
if (bridge && bridge.label === "panel") {
  (async () => {
    await bridge.invoke("set_layout", {expanded: true, height: 300});
    await bridge.invoke("set_vpos", {vpos: 0, save: false});
    await bridge.invoke("open_flow", {id: "s1"});
    // Entering the panel moves it to the bottom: the pointer's effect is
    // visible from outside.
    bridge.listen("hover", (inside) => {
      if (inside) bridge.invoke("set_vpos", {vpos: 1, save: false});
    });
  })();
}
</script></body></html>)";

}  // namespace

int main() {
    perivo::program_entry([](const perivo::ApplicationContext& context) {
        return perivo::create_gtk_shell(
            context,
            [](std::string_view path) -> std::optional<std::string> {
                if (path.empty() || path == "/index.html") return std::string(kPage);
                return std::nullopt;
            },
            perivo::asset_content_type, perivo::window_may_use_shell_operations);
    });
}
