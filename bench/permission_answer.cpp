// How long the panel's answer takes to reach the agent: from the page command
// answer_permission to the hook script's output, median and 99th percentile.
//
// The real start-up path opens the permission socket in a temporary HOME
// with the recording shell; the real hook.sh is run by /bin/sh with the real
// curl, one request at a time. Each request is answered once the pages were
// told of it (the "permissions" event), so starting the script, "ps", curl's
// connection and the hold itself lie outside the measured span; inside it
// lie the command, the channel to the holding thread, building the hook
// output, the reply over the socket, curl and the script's standard output.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/application_context.hpp"
#include "integrations/hook_script.hpp"
#include "support/recording_shell.hpp"
#include "app/app.hpp"
#include "app/commands.hpp"

extern char** environ;

using namespace perivo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRequests = 250;

const char* kRequest =
    R"({"session_id":"bench","hook_event_name":"PermissionRequest","cwd":"/work/project","tool_name":"Bash",)"
    R"("tool_input":{"command":"npm test"},"permission_suggestions":[)"
    R"({"type":"addRules","behavior":"allow","rules":[{"toolName":"Bash","ruleContent":"npm test"}],"destination":"localSettings"}]})";

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The ids of held requests, as the pages are told of them.
class ShownIds {
public:
    void see(const std::string& line) {
        static const std::string prefix = R"({"event":"permissions","payload":[{"id":")";
        if (!line.starts_with(prefix)) return;
        const auto end = line.find('"', prefix.size());
        std::lock_guard lock(mutex_);
        last_ = line.substr(prefix.size(), end - prefix.size());
        ready_.notify_all();
    }
    // Waits for an id other than `previous`.
    std::string next(const std::string& previous) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, std::chrono::seconds(10), [&] { return last_ != previous; });
        return last_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::string last_;
};

struct Script {
    pid_t pid = -1;
    int out = -1;
};

// "hook.sh permission" with the request on its standard input, as Claude Code runs it.
Script start_hook_script() {
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string command =
        "printf '%s' \"$PV_PAYLOAD\" | /bin/sh \"$HOME/.perivo/desk/hook.sh\" permission " + std::to_string(::getpid());
    char sh[] = "/bin/sh";
    char c[] = "-c";
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    char* argv[] = {sh, c, line.data(), nullptr};
    Script s;
    if (posix_spawn(&s.pid, "/bin/sh", &actions, nullptr, argv, environ) != 0) s.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    s.out = out[0];
    return s;
}

// Reads the script's output to its end; `arrived` is when its last byte came.
std::string read_output(int fd, Clock::time_point& arrived) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        arrived = Clock::now();
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/perivo-bench-XXXXXX";
    const char* home = ::mkdtemp(pattern);
    if (home == nullptr) return 1;
    ::setenv("HOME", home, 1);
    ::setenv("PV_PAYLOAD", kRequest, 1);
    ::unsetenv("PV_DEBUG_LOG");
    if (!write_hook_script().ok()) return 1;

    ShownIds shown;
    RecordingShell shell(build_application_context(), [&](const std::string& line) { shown.see(line); });
    (void)shell.create_window(build_application_context().panel_window);
    PanelState settings;
    settings.approve = true;
    AppState state(std::make_shared<Guarded<CoreState>>(), std::make_shared<Guarded<PermissionStore>>(), settings);
    const App app{shell, state};
    open_permission_socket(app);
    if (state.server_error.copy()) {
        std::fprintf(stderr, "permission socket: %s\n", state.server_error.copy()->c_str());
        return 1;
    }

    const char* decisions[] = {R"({"kind":"allow"})", R"({"kind":"deny"})", R"({"kind":"allowAlways","index":0})"};
    std::vector<double> spans;
    std::string previous;
    int wrong = 0;
    for (int i = 0; i < kRequests; ++i) {
        Script script = start_hook_script();
        if (script.pid < 0) return 1;
        const std::string id = shown.next(previous);
        previous = id;

        CommandCall call;
        call.name = "answer_permission";
        call.args = Json{{"id", id}, {"decision", parse_json(decisions[i % 3]).value()}};
        bool delivered = false;
        call.respond = [&](CommandResult r) { delivered = r.ok() && r.value().text == "true"; };
        const Clock::time_point asked = Clock::now();
        dispatch_command(app, call);
        Clock::time_point arrived = asked;
        const std::string output = read_output(script.out, arrived);
        int status = 0;
        ::waitpid(script.pid, &status, 0);
        if (!delivered || output.empty()) ++wrong;
        spans.push_back(std::chrono::duration<double, std::milli>(arrived - asked).count());
    }

    std::printf("answer_permission to hook output, %d answered requests: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                kRequests, percentile(spans, 0.5), percentile(spans, 0.99),
                *std::max_element(spans.begin(), spans.end()));
    if (wrong) std::printf("%d requests were not answered as asked\n", wrong);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return wrong == 0 ? 0 : 1;
}
