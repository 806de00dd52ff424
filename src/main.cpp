// Perivo's entry point. The window shell is not wired in yet: for now the
// program starts, reads its settings and the UI language, says so and exits.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "shell/settings.hpp"
#include "shell/ui_language.hpp"

namespace {

// Writing to a closed pipe or connection must fail with an error instead of
// ending the process; a missing standard descriptor must not be reused by
// the first file or socket we open.
void prepare_process() {
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            const int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd >= 0 && null_fd != fd) ::close(null_fd);
        }
    }
}

}  // namespace

int main() {
    prepare_process();
    const perivo::PanelState state = perivo::load_panel_settings();
    const std::string lang = perivo::resolve_ui_language(state.lang, perivo::read_system_languages());
    perivo::set_ui_is_english(lang == "en");
    std::printf("Perivo %s: settings from %s, language %s, panel on the %s edge.\n", "0.1.0",
                perivo::panel_settings_path().c_str(), lang.c_str(), state.side_right ? "right" : "left");
    return 0;
}
