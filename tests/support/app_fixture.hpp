// A whole application on the recording shell, in a temporary HOME: the
// state, the shell with its panel window, and every line it recorded.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/application_context.hpp"
#include "support/recording_shell.hpp"
#include "app/app_state.hpp"
#include "support/test_env.hpp"

namespace perivo::testing {

class AppFixture {
public:
    AppFixture()
        : shell_(build_application_context(), [this](const std::string& line) {
              std::lock_guard<std::mutex> g(mutex_);
              lines_.push_back(line);
          }) {
        env_.set("HOME", home_.path().string());
        state_ = std::make_unique<AppState>(std::make_shared<Guarded<CoreState>>(),
                                            std::make_shared<Guarded<PermissionStore>>(), load_panel_settings());
        (void)shell_.create_window(build_application_context().panel_window);
        clear_lines();
    }

    App app() { return App{shell_, *state_}; }
    RecordingShell& shell() { return shell_; }
    AppState& state() { return *state_; }
    // The engine's handle, for tests of the engine's own workings.
    Engine& engine() { return state_->engine; }
    const TempDir& home() const { return home_; }
    ScopedEnv& env() { return env_; }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(mutex_);
        return lines_;
    }
    void clear_lines() {
        std::lock_guard<std::mutex> g(mutex_);
        lines_.clear();
    }

    // Waits until the hook files' reads and changes are done and their
    // results handled, running the main thread's part here.
    bool settle_hook_files() {
        return shell_.run_posted_until([this] { return state_->hook_files.idle(); });
    }

    // The settings file as it reads once every change handed to the saver
    // has been written; whether there is a file at all, likewise.
    PanelState saved_settings() {
        state_->settings_saver.flush();
        return load_panel_settings();
    }
    bool settings_file_exists() {
        state_->settings_saver.flush();
        return std::filesystem::exists(home_ / ".perivo/desk-config.json");
    }

    // Runs a command as a page would and returns its answer.
    Result<Json, Error> call(const std::string& name, Json args, bool (*dispatch)(App, CommandCall&));

private:
    ScopedEnv env_;
    TempDir home_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    RecordingShell shell_;
    std::unique_ptr<AppState> state_;
};

inline Result<Json, Error> AppFixture::call(const std::string& name, Json args, bool (*dispatch)(App, CommandCall&)) {
    // A command may answer later, from another thread or from a task posted
    // to the main thread, which this thread runs in its stead.
    struct Answers {
        std::mutex mutex;
        std::optional<CommandResult> first;
        int count = 0;
    };
    auto answers = std::make_shared<Answers>();
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.window_label = "panel";
    c.respond = [answers](CommandResult r) {
        std::lock_guard<std::mutex> g(answers->mutex);
        if (answers->count++ == 0) answers->first.emplace(std::move(r));
    };
    if (!dispatch(app(), c)) return fail(Error::failed("command " + name + " not found"));
    const auto answered = [&] {
        std::lock_guard<std::mutex> g(answers->mutex);
        return answers->count;
    };
    if (!shell_.run_posted_until([&] { return answered() > 0; })) return fail(Error::failed("never answered"));
    std::lock_guard<std::mutex> g(answers->mutex);
    if (answers->count != 1) return fail(Error::failed("answered " + std::to_string(answers->count) + " times"));
    if (!answers->first->ok()) return fail(answers->first->error());
    auto value = parse_json(answers->first->value().text);
    if (!value.ok()) return fail(Error::failed("the answer is not JSON: " + answers->first->value().text));
    return std::move(value).value();
}

}  // namespace perivo::testing
