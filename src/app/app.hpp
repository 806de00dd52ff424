// Start-up: the process entry, `run`, which builds the shared state and hands
// it to the window shell, and `setup_app`, the run-once step that brings up
// the status-bar item, the listeners, the hook script and the panel's place.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/application_context.hpp"
#include "app/app_state.hpp"

namespace perivo {

using ShellFactory = std::function<Result<std::unique_ptr<Shell>, Error>(const ApplicationContext&)>;

// Prepares the process (SIGPIPE ignored, standard descriptors open), then
// runs the program with the shell `make_shell` builds. Never returns.
[[noreturn]] void program_entry(const ShellFactory& make_shell);

// Builds the stores and the shell and runs the event loop; returns the exit
// status (101 when the application cannot be built).
int run(const ShellFactory& make_shell);

// The setup step, on the main thread once the loop is ready.
Status setup_app(App app);

// Opens the permission socket in the program directory and starts its
// listener; failures go to the listener error.
void open_permission_socket(App app);

}  // namespace perivo
