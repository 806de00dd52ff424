#include "app/app.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "engine/hook_listener.hpp"
#include "engine/permission_listener.hpp"
#include "engine/reconciler.hpp"
#include "integrations/hook_script.hpp"
#include "app/commands.hpp"
#include "app/panel_placement.hpp"
#include "app/tray_menu.hpp"
#include "base/ui_language.hpp"
#include "base/debug_log.hpp"
#include "base/memory_tuning.hpp"
#include "base/report_failure.hpp"
#include "base/text_replace.hpp"

namespace perivo {

namespace {

void set_server_error(App app, std::string text) { *app.state.server_error.lock() = std::move(text); }

// The program cannot work without these threads.
void exit_without_thread(const char* what) {
    std::fprintf(stderr, "perivo: failed to start the %s thread\n", what);
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace

void open_permission_socket(App app) {
    std::string reason;
    // The same failure for standard error, in English.
    std::string english;
    const auto failed = [&] {
        set_server_error(
            app, std::string(localized("Panel approvals unavailable:", "패널 승인을 쓸 수 없어요:")) + " " + reason);
        report_failure("permission socket", "panel approvals are unavailable: " + english);
    };

    const auto dir = ensure_program_dir();
    if (!dir) {
        reason = user_text(dir.error());
        english = failure_reason(dir.error());
        return failed();
    }
    const std::filesystem::path path = *dir / PERMISSION_SOCKET_NAME;
    const std::string cant_open = "can't open the approval socket " + path.string() + ": ";
    const std::string taken = "another Perivo is already taking approval requests at " + path.string();

    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        bool remove = !S_ISSOCK(info.st_mode);
        if (!remove) {
            auto connected = unix_socket_connect(path);
            if (connected.ok()) {
                ::close(*connected);
                reason = localized("Another Perivo is already taking approval requests",
                                   "다른 Perivo 가 이미 승인 요청을 받고 있어요");
                english = taken;
                return failed();
            }
            // Only a socket nobody listens on is stale. A live owner whose
            // queue is merely full (EAGAIN) must keep its socket.
            const int err = connected.error();
            if (err == EAGAIN) {
                reason = localized("Another Perivo is already taking approval requests",
                                   "다른 Perivo 가 이미 승인 요청을 받고 있어요");
                english = taken;
                return failed();
            }
            remove = err == ECONNREFUSED;
            if (!remove && err != ENOENT) {
                reason = user_text(Error::from_errno(err));
                english = cant_open + failure_reason(Error::from_errno(err));
                return failed();
            }
        }
        if (remove && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
            const int err = errno;
            reason = user_text(Error::from_errno(err));
            english =
                "can't remove the old approval socket " + path.string() + ": " + failure_reason(Error::from_errno(err));
            return failed();
        }
    }

    auto server = HttpServer::bind_unix(path, PERMISSION_BODY_MAX);
    if (!server.ok()) {
        reason = fill_placeholders(localized("Can't open the approval socket: {}", "승인용 소켓을 열 수 없어요: {}"),
                                   {user_text(server.error())});
        english = cant_open + failure_reason(server.error());
        return failed();
    }
    if (!start_permission_listener(app.engine(), std::move(server.value()))) exit_without_thread("permission listener");
}

Status setup_app(App app) {
    // There is no dock on this desktop; the panel's window hints keep it out
    // of the task bar, which is all an accessory application needs.

    {
        auto settings = app.state.settings.lock();
        set_ui_is_english(english_for_setting(settings->lang));
    }

    const Menu menu = build_tray_menu(app);
    if (Status s = app.shell.tray_create("main", tray_icon(), menu); !s.ok()) return s;

    auto hook_server = HttpServer::bind_tcp("127.0.0.1", HOOK_PORT, kHookBodyLimit);
    if (hook_server.ok()) {
        if (!start_hook_listener(app.engine(), std::move(hook_server.value()))) exit_without_thread("hook listener");
    } else {
        const Error& error = hook_server.error();
        set_server_error(app, fill_placeholders(localized("Can't open port {}: {}", "포트 {} 를 열 수 없어요: {}"),
                                                {std::to_string(HOOK_PORT), user_text(error)}));
        report_failure("listen", "can't listen on 127.0.0.1:" + std::to_string(HOOK_PORT) + ": " +
                                     failure_reason(error) +
                                     (error.errnum == EADDRINUSE ? " \u2014 is another Perivo running?" : ""));
    }

    if (Status s = write_hook_script(); !s.ok()) {
        set_server_error(app, std::string(localized("Can't write the hook script:", "hook 스크립트를 쓸 수 없어요:")) +
                                  " " + user_text(s.error()));
        report_hook_script_failure(s.error());
    }

    open_permission_socket(app);

    // The status report answers from this read, made off the main thread.
    app.state.hook_files.refresh(app);

    // The stores are taken from the engine here, before the thread runs.
    const bool reconciling = app.state.engine.workers.start(
        "pv-reconciler",
        [reconciler = ReconcilerState(app.engine())](std::stop_token stop) { run_reconciler(reconciler, stop); });
    if (!reconciling) exit_without_thread("reconciler");

    if (!app.state.workers.start("pv-hover", [app](std::stop_token stop) { track_panel_hover(app.shell, stop); })) {
        exit_without_thread("hover");
    }

    if (app.shell.window_exists("panel")) {
        {
            auto settings = app.state.settings.lock();
            place_panel(app.shell, "panel", *settings);
        }
        log_dropped("window_set_visible_on_all_workspaces",
                    app.shell.window_set_visible_on_all_workspaces("panel", true));
    }
    return ok_status();
}

int run(const ShellFactory& make_shell) {
    auto core = std::make_shared<Guarded<CoreState>>();
    PanelState panel = load_panel_settings();
    auto permissions = std::make_shared<Guarded<PermissionStore>>();
    // The shell's handlers reach the state until the process ends, so it is
    // never destroyed: its threads are stopped when the loop ends, and then
    // the process ends.
    auto* state = new AppState(core, permissions, std::move(panel));

    const ApplicationContext context = build_application_context();
    auto shell = make_shell(context);
    if (!shell.ok()) {
        std::fprintf(stderr, "error while running Perivo: %s\n", shell.error().text().c_str());
        return 101;
    }
    Shell& s = *shell.value().release();  // lives until the process ends, like the state
    const App app{s, *state};

    ShellHandlers handlers;
    handlers.setup = [app] { return setup_app(app); };
    handlers.dispatch = [app](CommandCall& call) { return dispatch_command(app, call); };
    handlers.menu = [app](const std::string& id) { handle_menu_event(app, id); };
    const int code = s.run(std::move(handlers));
    // The loop has ended: queries for the main thread now fail at once, so
    // every thread winds down and none is cut off in the middle of a write
    // (the last settings change among them); the shell's own go last.
    state->stop_threads();
    s.stop_threads();
    return code;
}

void program_entry(const ShellFactory& make_shell) {
    // Writing to a pipe or connection whose reader has gone must be an error,
    // not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    // A closed standard descriptor would otherwise be reused by the first
    // file or socket we open, and our output would land in it.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd >= 0 && null_fd != fd) ::close(null_fd);
        }
    }
    // The allocator's settings for the hook port's bursts of large bodies
    // (see base/memory_tuning.hpp), before any thread has a heap of its own.
    tune_allocator();
    const int code = run(make_shell);
    std::fflush(stdout);
    std::fflush(stderr);
    // The threads are joined, but the state and the shell are left to the
    // process's end; statics are not torn down under anything of theirs.
    std::_Exit(code);
}

}  // namespace perivo
