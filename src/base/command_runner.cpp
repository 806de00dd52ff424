#include "base/command_runner.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "base/debug_log.hpp"

extern char** environ;

namespace perivo {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr auto kCollectWait = std::chrono::seconds(1);

// One of the child's output pipes, read on the caller's thread, so no
// reader thread can outlive the call.
struct PipeDrain {
    UniqueFd fd;
    std::string bytes;
    bool ended = false;

    explicit PipeDrain(int descriptor) : fd(descriptor) {}
};

// Reads whatever is ready on the pipes that have not ended, waiting up to
// `wait` for something to be; with none open it just waits.
void drain_ready(std::array<PipeDrain*, 2> pipes, std::chrono::milliseconds wait) {
    std::array<pollfd, 2> polled{};
    std::array<PipeDrain*, 2> owners{};
    nfds_t count = 0;
    for (PipeDrain* p : pipes) {
        if (p->ended) continue;
        polled[count] = pollfd{p->fd.get(), POLLIN, 0};
        owners[count] = p;
        ++count;
    }
    if (::poll(polled.data(), count, static_cast<int>(wait.count())) <= 0) return;  // nothing, or a signal
    char chunk[65536];
    for (nfds_t i = 0; i < count; ++i) {
        if (polled[i].revents == 0) continue;
        const ssize_t n = ::read(owners[i]->fd.get(), chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            owners[i]->ended = true;  // end of file, or an error: keep what was read
            continue;
        }
        owners[i]->bytes.append(chunk, static_cast<std::size_t>(n));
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

Error start_failed(int errnum) { return Error::failed_errno(errnum); }

// Pointers to the strings, ended by a null one, as exec wants them; valid
// while the strings are.
std::vector<char*> exec_list(std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (auto& s : strings) list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

// Starts the program with standard input on /dev/null and its outputs on
// the given write ends. Returns the spawn's error number, 0 when started.
int spawn_child(pid_t& pid, const std::string& program, const std::vector<std::string>& args, const EnvPairs& env,
                int out_write, int err_write) {
    SpawnResources res;
    int spawn_error = posix_spawn_file_actions_init(&res.actions);
    res.actions_ready = spawn_error == 0;
    if (spawn_error == 0) spawn_error = posix_spawnattr_init(&res.attr);
    res.attr_ready = res.actions_ready && spawn_error == 0;
    if (spawn_error != 0) return spawn_error;

    posix_spawn_file_actions_addopen(&res.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&res.actions, out_write, 1);
    posix_spawn_file_actions_adddup2(&res.actions, err_write, 2);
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
    std::vector<char*> envp = exec_list(env_strings);
    std::vector<std::string> argv_strings;
    argv_strings.push_back(program);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv = exec_list(argv_strings);

    return posix_spawnp(&pid, program.c_str(), &res.actions, &res.attr, argv.data(), envp.data());
}

// A started child and the read ends of its two output pipes.
struct Child {
    pid_t pid = -1;
    int out_read = -1;
    int err_read = -1;
};

// Makes the pipes and starts the child on them; only the read ends are
// left open here, so the pipes end when the child (and what it started)
// lets go of them.
Result<Child, Error> spawn_with_pipes(const std::string& program, const std::vector<std::string>& args,
                                      const EnvPairs& env) {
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
    const int spawn_error = spawn_child(pid, program, args, env, out_pipe[1], err_pipe[1]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawn_error != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return fail(start_failed(spawn_error));
    }
    return Child{pid, out_pipe[0], err_pipe[0]};
}

// Waits for the child to end, reading its pipes meanwhile, and reaps it;
// returns its wait status. A child still running at the time-out is killed
// and reaped.
Result<int, Error> reap_within(pid_t pid, std::array<PipeDrain*, 2> pipes, std::chrono::nanoseconds timeout) {
    const auto started = std::chrono::steady_clock::now();
    // Polling instead of a blocking wait needs no signal handler and no extra
    // waiting thread. The pipes are read while waiting, so a child with much
    // to say never blocks on a full pipe, and its end (which closes them)
    // wakes the wait at once.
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
        drain_ready(pipes, kPollInterval);
    }
    return status;
}

// Reads what is left in the pipes after the child ended. A background
// process the child started may hold a pipe open: its output is given up
// rather than waited for.
void collect_rest(std::array<PipeDrain*, 2> pipes) {
    const auto collect_until = std::chrono::steady_clock::now() + kCollectWait;
    for (;;) {
        if (pipes[0]->ended && pipes[1]->ended) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(collect_until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) break;
        drain_ready(pipes, std::min(left, std::chrono::milliseconds(kPollInterval)));
    }
}

// A pipe left open counts as saying nothing: part of a text is not given.
CommandOutput output_of(const PipeDrain& out, const PipeDrain& err, int status) {
    CommandOutput output;
    if (out.ended) output.stdout_text = utf8_lossy(out.bytes);
    if (err.ended) output.stderr_text = utf8_lossy(err.bytes);
    output.success = status == 0;
    return output;
}

}  // namespace

Result<CommandOutput, Error> run_command(const std::string& program, const std::vector<std::string>& args,
                                         const EnvPairs& env, std::chrono::nanoseconds timeout) {
    auto child = spawn_with_pipes(program, args, env);
    if (!child.ok()) return fail(child.error());
    PipeDrain out(child->out_read);
    PipeDrain err(child->err_read);
    const std::array<PipeDrain*, 2> pipes{&out, &err};
    auto status = reap_within(child->pid, pipes, timeout);
    if (!status.ok()) return fail(status.error());
    collect_rest(pipes);
    return output_of(out, err, *status);
}

}  // namespace perivo
