// perivo-harness as a child process: JSON lines in, every line it prints
// collected, waited on by tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <cstdio>
#include <functional>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The test process's own environment, copied into the harness's environment with every HOME entry
// dropped.
extern char** environ;

namespace perivo::testing {

// Runs perivo-harness with its standard input and output on two pipes. A reader thread splits the
// output into lines, adds them to lines_ under mutex_ and wakes wake_. The wait methods block on
// wake_ until a line matches, the output ends (ended_) or the time runs out. Standard error is not
// redirected.
class HarnessProcess {
public:
    // Starts `path` with HOME and the extra variables set.
    HarnessProcess(const std::string& path, const std::string& home, const std::vector<std::string>& extra_env = {}) {
        int in[2];
        int out[2];
        // Close-on-exec keeps the parent's pipe ends out of the child; the dup2'd copies on 0 and
        // 1 do not carry the flag. If either pipe fails, construction stops here with pid_ at -1,
        // no reader thread and started() false.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> env_strings;
        // HOME is dropped here so that the `home` argument is the only HOME the harness gets; the
        // extra variables are appended after it.
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).starts_with("HOME=")) continue;
            env_strings.emplace_back(*e);
        }
        env_strings.push_back("HOME=" + home);
        for (const auto& e : extra_env) env_strings.push_back(e);
        std::vector<char*> envp;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string program = path;
        char* argv[] = {program.data(), nullptr};
        // posix_spawn does not search PATH, so `path` must name the file itself. On failure pid_
        // is -1, but the pipes below are still closed and the reader still started.
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The write end of the harness's input; closing it gives the harness end of input, which
        // ends it with status 0.
        input_ = in[1];
        // The reader's read returns 0 once every write end of the output pipe is closed. That
        // happens when the child has exited, or at once if it never started, so ended_ is always
        // set eventually.
        reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
    }

    // Closing input first lets the harness quit by itself. It gets 100 polls of 20 ms, about 2 s,
    // before SIGKILL. The reader is joined last, because its pipe only closes once the child is
    // gone.
    ~HarnessProcess() {
        close_input();
        if (pid_ > 0) {
            int status = 0;
            // Give it a moment to end by itself at the end of its input.
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        if (reader_.joinable()) reader_.join();
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Adds the newline that ends one input line. The write's result is ignored, and a partial
    // write is not retried.
    void send(const std::string& line) {
        const std::string text = line + "\n";
        (void)!::write(input_, text.data(), text.size());
    }

    void close_input() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    // The exit status once the process has ended (waits up to `limit`).
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            // Reaping here sets pid_ to -1, so the destructor neither waits for the process nor
            // kills it again. A process that ended by a signal gives -1.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(mutex_);
        return lines_;
    }

    // Waits until a line satisfies `match`; returns it, or "" after `limit`.
    std::string wait_for(const std::function<bool(const std::string&)>& match,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::string found;
        // The predicate rescans every line collected so far, so a line printed before this call
        // also matches. The first matching line in output order is returned.
        wake_.wait_for(lock, limit, [&] {
            for (const auto& l : lines_) {
                if (match(l)) {
                    found = l;
                    return true;
                }
            }
            // End of output stops the wait early, and `found` stays empty then, just as on a
            // timeout.
            return ended_;
        });
        return found;
    }

    // Waits for the end of setup, the panel's placement on every workspace;
    // false when it does not come.
    bool wait_setup_done() {
        // The setup is done once a window line carries the op all-workspaces, matched as raw text
        // in the line.
        return !wait_for([](const std::string& l) {
                    return l.find("\"op\":\"all-workspaces\"") != std::string::npos;
                }).empty();
    }

    // Waits until `done` holds for all lines printed so far; false after `limit`.
    bool wait_until(const std::function<bool(const std::vector<std::string>&)>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // `done` is checked again after the wait, so a wait ended only by ended_ still gives
        // false.
        return wake_.wait_for(lock, limit, [&] { return done(lines_) || ended_; }) && done(lines_);
    }

private:
    void read_lines(int fd) {
        std::string pending;
        char chunk[65536];
        for (;;) {
            // Reads 64 KiB at a time. A line split across reads stays in `pending` until its
            // newline arrives, and text after the last newline at end of output is not added.
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            pending.append(chunk, static_cast<std::size_t>(n));
            std::size_t at;
            while ((at = pending.find('\n')) != std::string::npos) {
                // The lock is taken per line, and a notify follows each one, so a waiter can see a
                // match before the rest of the chunk is split.
                std::lock_guard<std::mutex> g(mutex_);
                lines_.push_back(pending.substr(0, at));
                pending.erase(0, at + 1);
                wake_.notify_all();
            }
        }
        ::close(fd);
        // ended_ is set only after the last full line has been added, so a waiter woken by it has
        // already seen every line.
        std::lock_guard<std::mutex> g(mutex_);
        ended_ = true;
        wake_.notify_all();
    }

    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

}  // namespace perivo::testing
