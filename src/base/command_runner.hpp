// Runs an external program ("ps", "osascript", "open", the cmux tool, the
// language query) with a deadline: standard input closed, both outputs
// captured, the child killed with SIGKILL when it outlives its time-out.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"

namespace perivo {

struct CommandOutput {
    std::string stdout_text;  // UTF-8, invalid sequences replaced by U+FFFD
    bool success = false;     // exited by itself with status 0
    std::string stderr_text;
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// `program` without a slash is looked up in PATH. `args` go to the program as
// they are, never through a shell. `env` pairs are added to the inherited
// environment, replacing variables of the same name. Blocks the caller for at
// most the time-out plus one 20 ms poll (plus up to 1 s collecting output
// when the child ended by itself). Fails TimedOut, or Failed with the
// system's error number when the program could not be started.
Result<CommandOutput, Error> run_command(const std::string& program, const std::vector<std::string>& args,
                                         const EnvPairs& env, std::chrono::nanoseconds timeout);

}  // namespace perivo
