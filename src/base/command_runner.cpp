#include "base/command_runner.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "base/debug_log.hpp"

extern char** environ;

namespace perivo {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr auto kCollectWait = std::chrono::seconds(1);

void pipe_reader_main(int fd, std::promise<std::string> sender) {
    std::string buffer;
    try {
        char chunk[8192];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // end of file, or an error: keep what was read
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    } catch (...) {
        log_caught("command_runner");
    }
    ::close(fd);
    try {
        sender.set_value(std::move(buffer));
    } catch (...) {
        log_caught("command_runner");
        // The receiver may be gone; nobody is waiting for these bytes.
    }
}

// The child's environment: ours, with each pair replacing a variable of the
// same name or added at the end.
std::vector<std::string> child_environment(const EnvPairs& env) {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        const std::string_view name = entry.substr(0, eq);
        bool replaced = false;
        for (const auto& [k, v] : env) replaced = replaced || k == name;
        if (!replaced) out.emplace_back(entry);
    }
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

struct SpawnResources {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool actions_ready = false;
    bool attr_ready = false;
    ~SpawnResources() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attr_ready) posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

namespace {

CommandError start_failed(int errnum) { return CommandError(CommandError::Kind::Failed, errnum, os_error_text(errnum)); }

}  // namespace

PipeReceiver spawn_pipe_reader(int fd) {
    std::promise<std::string> sender;
    PipeReceiver receiver = sender.get_future();
    if (fd < 0) {
        sender.set_value({});
        return receiver;
    }
    try {
        std::thread(pipe_reader_main, fd, std::move(sender)).detach();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "perivo: failed to start a pipe reader thread: %s\n", e.what());
        std::abort();
    }
    return receiver;
}

std::string collect_pipe_output(PipeReceiver& receiver) {
    try {
        if (receiver.wait_for(kCollectWait) != std::future_status::ready) return {};
        return utf8_lossy(receiver.get());
    } catch (...) {
        log_caught("command_runner");
        // The reader went away without sending.
        return {};
    }
}

Result<CommandOutput, CommandError> run_command(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const EnvPairs& env,
                                                std::chrono::nanoseconds timeout) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(start_failed(errno));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return fail(start_failed(e));
    }

    pid_t pid = -1;
    int spawn_error = 0;
    {
        SpawnResources res;
        spawn_error = posix_spawn_file_actions_init(&res.actions);
        res.actions_ready = spawn_error == 0;
        if (spawn_error == 0) spawn_error = posix_spawnattr_init(&res.attr);
        res.attr_ready = res.actions_ready && spawn_error == 0;
        if (spawn_error == 0) {
            posix_spawn_file_actions_addopen(&res.actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_adddup2(&res.actions, out_pipe[1], 1);
            posix_spawn_file_actions_adddup2(&res.actions, err_pipe[1], 2);
            // Belt and braces: even a descriptor someone forgot to mark
            // close-on-exec (the hook port, a socket) never reaches the child.
            posix_spawn_file_actions_addclosefrom_np(&res.actions, 3);

            // We ignore SIGPIPE ourselves; the child gets the default back.
            sigset_t defaults;
            sigemptyset(&defaults);
            sigaddset(&defaults, SIGPIPE);
            sigset_t no_mask;
            sigemptyset(&no_mask);
            posix_spawnattr_setsigdefault(&res.attr, &defaults);
            posix_spawnattr_setsigmask(&res.attr, &no_mask);
            posix_spawnattr_setflags(&res.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

            std::vector<std::string> env_strings = child_environment(env);
            std::vector<char*> envp;
            for (auto& s : env_strings) envp.push_back(s.data());
            envp.push_back(nullptr);

            std::vector<std::string> argv_strings;
            argv_strings.push_back(program);
            argv_strings.insert(argv_strings.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& s : argv_strings) argv.push_back(s.data());
            argv.push_back(nullptr);

            spawn_error = posix_spawnp(&pid, program.c_str(), &res.actions, &res.attr, argv.data(),
                                       envp.data());
        }
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawn_error != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return fail(start_failed(spawn_error));
    }

    PipeReceiver out_receiver = spawn_pipe_reader(out_pipe[0]);
    PipeReceiver err_receiver = spawn_pipe_reader(err_pipe[0]);
    const auto started = std::chrono::steady_clock::now();

    // Polling instead of a blocking wait needs no signal handler and no extra
    // waiting thread; a short command pays at most one interval.
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(start_failed(errno));
        }
        if (std::chrono::steady_clock::now() - started >= timeout) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return fail(Error::timed_out());
        }
        std::this_thread::sleep_for(kPollInterval);
    }

    CommandOutput output;
    output.stdout_text = collect_pipe_output(out_receiver);
    output.stderr_text = collect_pipe_output(err_receiver);
    output.success = status == 0;
    return output;
}

}  // namespace perivo
