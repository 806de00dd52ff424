// Builds the window shell on GTK 3, WebKitGTK 4.1, Ayatana AppIndicator and
// libnotify. This header names no toolkit type, so the program's start-up can
// include it without dragging the toolkit's headers along.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "app/application_context.hpp"
#include "app/shell.hpp"

namespace perivo {

// The bytes of the page file at `path` ("/index.html", "/assets/..."), or
// nothing when there is no such file. Called on the main thread.
using AssetReader = std::function<std::optional<std::string>(std::string_view path)>;
// The Content-Type to serve `path` with. A plain function, so the text it
// answers (a view) cannot dangle.
using ContentTypeFn = std::string_view (*)(std::string_view path);
// Whether the window labelled `label` may use the shell's own page operations
// (subscribing to events); page commands are open to every window.
using WindowPermissionFn = bool (*)(std::string_view label);

// Opens the X11 display (the backend is forced to X11: placement, keep-above
// and the global pointer need it) and prepares the shell; the panel window of
// `context` is created when `run` starts. Fails with a text saying why when
// no display can be opened; never exits the process.
//
// Call it on the thread that will call `run`: that thread becomes the main
// thread. Destroy the shell on that thread too, after `run` has returned.
// Only one shell should exist at a time: they share the toolkit's one loop.
Result<std::unique_ptr<Shell>, Error> create_gtk_shell(const ApplicationContext& context, AssetReader read_asset,
                                                       ContentTypeFn content_type,
                                                       WindowPermissionFn may_use_shell_operations);

}  // namespace perivo
