// Bringing a cmux surface to the front through cmux's own command-line tool:
// the hook-supplied workspace, surface and socket checked into a location,
// the tool looked for in its application bundle, and the four commands of
// one attempt under one shared deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_runner.hpp"
#include "base/result.hpp"
#include "base/terminal_context.hpp"

namespace perivo {

inline constexpr int CMUX_DEADLINE_S = 3;

// The cmux context of a session, in a form safe to pass on: workspace and
// surface are UUIDs; the socket is present only when it passed every test.
struct CmuxLocation {
    std::string workspace;
    std::string surface;
    std::optional<std::string> socket;

    bool operator==(const CmuxLocation&) const = default;
};

// "$HOME/.local/state/cmux"; empty without a home folder, so no socket is
// then ever accepted.
std::filesystem::path cmux_state_dir();

// 36 bytes, "-" at 8, 13, 18 and 23, hexadecimal digits elsewhere.
bool is_uuid(std::string_view text);

// None unless workspace and surface are UUIDs. The socket is kept only when
// it lies directly in `state_dir` (an absolute path), is named "*.sock", and
// both the folder and the socket, not followed through a final link, belong
// to this process's real user.
std::optional<CmuxLocation> validate_cmux_location(const TerminalContext& term, const std::filesystem::path& state_dir);

// The tool inside "/Applications/cmux.app", else inside "$HOME/Applications/
// cmux.app": the first that is a regular file with an execute bit.
std::optional<std::filesystem::path> find_cmux_cli();

// The environment of every cmux command: CMUX_QUIET=1, and the socket.
EnvPairs cmux_environment(const CmuxLocation& location);

// identify, focus-window, select-workspace and focus-panel, together within
// `within` (CMUX_DEADLINE_S unless a test on a loaded machine gives more).
// Ok, or the first failure's localised text.
Status focus_in_cmux(const CmuxLocation& location, const std::filesystem::path& tool,
                     std::chrono::milliseconds within = std::chrono::seconds(CMUX_DEADLINE_S));

// The window of cmux's answer to "identify": its caller's "window_id" when
// that is a UUID; none for any other answer.
std::optional<std::string> cmux_identify_window(std::string_view answer);

// One cmux command with only the time left before `deadline`; its standard
// output, or a localised error text.
Result<std::string, Error> run_cmux_command(std::chrono::steady_clock::time_point deadline, const std::string& tool,
                                            const EnvPairs& env, const std::vector<std::string>& args);

// The first line of `text` that is not blank, trimmed; lines end at "\n"
// (a "\r" before it belongs to the break).
std::optional<std::string> first_nonempty_line(std::string_view text);

// One line for the debug log naming the record and its fields.
std::string cmux_location_debug(const CmuxLocation& location);

}  // namespace perivo
