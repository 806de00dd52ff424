// Rewriting an agent's JSON settings file without ever leaving it half
// written: the old text is read strictly (only a missing file counts as
// empty), backed up beside the given path, and the new text goes through a
// sibling temporary file and a rename, so the agent reading it at any moment
// sees either the old or the new text. A symbolic link at the path is kept
// and its target rewritten; the target's permission bits are kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace perivo {

// A symbolic link is replaced by its canonical path; any other path, a
// missing one too, is returned as given. A dangling link is an error.
Result<std::filesystem::path, Error> resolve_link(const std::filesystem::path& path);

// Replaces the file at `path` (its link target, when it is a link) through
// "<name>.json.tmp" and a rename, creating missing parent folders.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Writes `old_text` beside `path` as "<backup_name>.bak-<now>", with the
// mode of the resolved target. Never replaces an existing file: a name taken
// already (two changes in one millisecond) gets "-1", "-2", ... appended.
// The backup gets its name only once it is whole and flushed (it is written
// as "<backup_name>.bak.tmp" first); on failure nothing is left under a
// ".bak-" name. Gives the path written.
Result<std::filesystem::path, Error> write_backup(const std::filesystem::path& path, std::string_view backup_name,
                                                  std::string_view old_text, std::uint64_t now);

struct JsonFileContent {
    std::string old_text;  // as read; empty for a missing file
    Json object;           // always an object
};

// Reads and parses a settings file. Missing or blank text gives an empty
// object; any other read failure, invalid JSON or a top level that is not an
// object is an error; `not_object` is the error for the latter.
Result<JsonFileContent, Error> read_json_object(const std::filesystem::path& path, const Error& not_object);

// The same, with "<path>: the top level isn't an object".
Result<JsonFileContent, Error> read_json_object(const std::filesystem::path& path);

bool is_blank(std::string_view text);

// The file's text, following links; any failure, and bytes that are not
// UTF-8, give the empty text. For the readers that never report errors.
std::string read_text_or_empty(const std::filesystem::path& path);
// The same for a path that may not exist for want of a home folder.
std::string read_text_or_empty(const Result<std::filesystem::path, Error>& path);

// Backs up non-blank old text (named after `backup_name`, or after the
// path's own file name when empty), then writes `value` in the pretty form
// with a final newline.
Status save_with_backup(const std::filesystem::path& path, std::string_view old_text, const Json& value,
                        std::uint64_t now, std::string_view backup_name = {});

// --- Hook entries under "hooks" (event -> array of groups) ---

// A hook object whose "command" is a text holding HOOK_MARKER.
bool is_own_hook(const Json& hook);

// The value under "hooks" of a group that is an object, or nullptr.
const Json* hooks_object(const Json& group);
Json* hooks_object(Json& group);

// What of ours a hooks file holds, told by the commands of its hook entries
// alone: those under "hooks" (Claude Code's and Codex's files) and under the
// top-level HOOK_MARKER key (agy's), whether in a group's "hooks" array or
// straight in the event's array. The script's name or the marker anywhere
// else, say in a permission rule or an environment value, counts for
// nothing. Text that is not JSON is searched as text, since what the agent
// makes of it is unknown.
struct OwnHooksFound {
    bool any = false;         // some hook of ours
    bool events = false;      // one runs hook.sh's "event" command as it is written today
    bool permission = false;  // one is the permission hook, of today or of the socket-era form
};
OwnHooksFound find_own_hooks(std::string_view file_text);

// Removes our hooks from every group, then groups whose "hooks" array is
// empty, then events whose array is empty. Values of other types stay.
void remove_own_hooks(Json& hooks);

// Appends `group` to the event's array, creating it when missing; an event
// whose value is not an array is left alone and the group dropped.
void add_group(Json& hooks, const std::string& event, Json group);

// The top-level "hooks" taken out of `object` as an object (any other
// value is dropped), and put back only when it holds an event.
Json take_hooks(Json& object);
void put_hooks(Json& object, Json hooks);

}  // namespace perivo
