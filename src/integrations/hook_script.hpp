// The program directory ~/.perivo/desk and the hook script "hook.sh" the
// agents run to report to us. The script is rewritten at every start when its
// text differs, atomically, so an agent running it at that moment sees either
// the old or the new script.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/protocol.hpp"
#include "base/result.hpp"

namespace perivo {

// "$HOME/.perivo", the folder of all of Perivo's own files. Without a usable
// home there is none, and the error says why. Only computes.
Result<std::filesystem::path, Error> perivo_dir();

// "$HOME/.perivo/desk", or why there is none. Only computes; creates nothing.
Result<std::filesystem::path, Error> program_dir();

// Makes `path` a folder of mode 0700 owned by its parent's owner, creating
// the parent folders as needed. A file, a symbolic link (even to a folder)
// or another user's folder at `path` is refused; the error is the final,
// localised text.
Status ensure_private_dir(const std::filesystem::path& path);

// The same check for a folder that must already be there, creating and
// changing nothing: what readers use. Missing when there is none.
Result<std::filesystem::path, Error> existing_private_dir(const std::filesystem::path& path);

// Makes "$HOME/.perivo" and the program directory in it private folders
// (ensure_private_dir on each, so a ~/.perivo left open to others is
// tightened too) and gives the program directory.
Result<std::filesystem::path, Error> ensure_program_dir();

// "$HOME/.perivo" and the program directory as they stand, each checked by
// existing_private_dir: every file under them is read through these, so
// nothing is read through a link planted in their place.
Result<std::filesystem::path, Error> existing_perivo_dir();
Result<std::filesystem::path, Error> existing_program_dir();

// The exact text of hook.sh.
std::string render_hook_script();

// Brings `dir`/hook.sh up to date (mode 0700); a script with the right bytes
// and mode is not touched.
Status write_hook_script(const std::filesystem::path& dir);

// The same in the program directory, made private first: what start-up and
// every installer run before they rely on the script.
Status write_hook_script();

// Tells on standard error that the hook script could not be written.
void report_hook_script_failure(const Error& error);

// The command line an agent's settings file runs for an event. `agent` is
// normalised by agent_kind; only agy gets `event` (sanitised) on the line,
// and its hook first prints "{}" because agy expects a JSON answer.
std::string hook_command(std::string_view agent, std::string_view event);

// The command of Claude Code's PermissionRequest hook.
std::string permission_hook_command();

}  // namespace perivo
