// Perivo: the panel on the GTK + WebKitGTK window shell.
#include "app/application_context.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "app/app.hpp"

int main() {
    perivo::program_entry([](const perivo::ApplicationContext& context) {
        return perivo::create_gtk_shell(context, perivo::read_embedded_asset, perivo::asset_content_type,
                                        perivo::window_may_use_shell_operations);
    });
}
