// A whole application on the recording shell, in a temporary HOME: the
// state, the shell with its panel window, and every line it recorded.
#pragma once

#include <memory>
#include <mutex>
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
    std::optional<CommandResult> answer;
    int answers = 0;
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.window_label = "panel";
    c.respond = [&](CommandResult r) {
        ++answers;
        answer.emplace(std::move(r));
    };
    if (!dispatch(app(), c)) return fail(Error::failed("command " + name + " not found"));
    if (answers != 1) return fail(Error::failed("answered " + std::to_string(answers) + " times"));
    if (!answer->ok()) return fail(answer->error());
    auto value = parse_json(answer->value().text);
    if (!value.ok()) return fail(Error::failed("the answer is not JSON: " + answer->value().text));
    return std::move(value).value();
}

}  // namespace perivo::testing
