// Rewriting an agent's JSON settings file without ever leaving it half
// written or losing someone else's save: the old text is read strictly (only
// a missing file counts as empty), backed up beside the given path, and the
// new text goes through a temporary file of the writer's own and a rename,
// made only while the file still holds the text read, so the agent reading
// it at any moment sees either the old or the new text, and an editor's or
// agent's save in between is changed again rather than overwritten. A
// symbolic link at the path is kept and its target rewritten; the target's
// permission bits are kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace perivo {

// A symbolic link is replaced by its canonical path; any other path, a
// missing one too, is returned as given. A dangling link is an error.
Result<std::filesystem::path, Error> resolve_link(const std::filesystem::path& path);

// Writes `old_text` beside `path` as "<backup_name>.bak-<now>", with the
// mode of the resolved target. Never replaces an existing file: a name taken
// already (two changes in one millisecond) gets "-1", "-2", ... appended.
// The backup gets its name only once it is whole and flushed (it is written
// under a temporary name of its own, "<backup_name>.bak.tmp.*", first); on
// failure nothing is left under a ".bak-" name. Gives the path written.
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

// "<path>: the top level isn't an object".
Error top_level_not_object(const std::filesystem::path& path);

bool is_blank(std::string_view text);

// The file's text, following links; any failure, and bytes that are not
// UTF-8, give the empty text. For the readers that never report errors.
std::string read_text_or_empty(const std::filesystem::path& path);
// The same for a path that may not exist for want of a home folder.
std::string read_text_or_empty(const Result<std::filesystem::path, Error>& path);

// Runs between the new text's temporary file and the check that the file
// still holds what was read: the seam where a test saves the file as an
// editor or an agent would while we rewrite it.
using BeforeReplace = std::function<void()>;

// Writes `value` (pretty, final newline) over the file at `path` (its link
// target when it is a link; missing folders are created) only while the
// file still holds `old_text`, and backs up non-blank old text first (named
// after `backup_name`, or the path's own file name when empty). The new text
// goes through a temporary file of this writer's own, "<name>.json.tmp.*",
// and a rename. Gives false, with nothing changed and no backup left, when
// someone else changed the file since `old_text` was read.
Result<bool, Error> save_with_backup(const std::filesystem::path& path, std::string_view old_text, const Json& value,
                                     std::uint64_t now, std::string_view backup_name = {},
                                     const BeforeReplace& before_replace = {});

// Read, change, save: reads the file at `path` (read_json_object with
// `not_object`), lets `change` edit the object and saves it with a backup.
// When someone else saved the file in between, the change is made again on
// their text, so their edit is kept and the backup is the text replaced;
// a file that keeps changing stops it with an error, unchanged. Gives the
// text that was replaced.
Result<std::string, Error> rewrite_json_object(const std::filesystem::path& path, const Error& not_object,
                                               const std::function<void(Json&)>& change, std::uint64_t now,
                                               std::string_view backup_name = {},
                                               const BeforeReplace& before_replace = {});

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
