// Real child processes for tests that need live and ended process ids: the
// child is killed and reaped when the object goes, or earlier with stop().
// It leads a process group of its own, and the whole group is killed: what it
// started itself (a shell's sleep) goes with it, instead of living on and
// holding the test's output open. So a stand-in can sleep far longer than any
// test takes on a loaded machine, and it is never gone before its test ends.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "base/command_runner.hpp"

extern char** environ;

namespace perivo::testing {

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&pid_, args[0], nullptr, &attributes, args.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    std::uint32_t pid() const { return pid_ > 0 ? static_cast<std::uint32_t>(pid_) : 0; }

    // Kills its group and reaps the child, so its id is no longer listed.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The words that run a command as another user, nobody (65534), followed by
// the command: for a client that is not ours. None where this process may
// not do that (it is not root, or root only inside a user namespace).
inline std::optional<std::vector<std::string>> as_nobody(std::vector<std::string> command) {
    std::vector<std::string> words = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> check(words.begin() + 1, words.end());
    check.push_back("true");
    const auto can = run_command(words[0], check, {}, std::chrono::seconds(10));
    if (!can.ok() || !can->success) return std::nullopt;
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

// Runs `body` in a forked child whose writes may make no file longer than
// `limit` bytes, with SIGXFSZ ignored: a longer write fails (EFBIG) as on a
// full disk. Root ignores folder modes, so this is how a failing write is
// made. True when `body` returned true. Call it with no other thread running.
inline bool run_with_file_size_limit(rlim_t limit, const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit capped{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &capped);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace perivo::testing
