// Whether Codex still has to approve our hooks. Codex records an approval
// in its config.toml as a "trusted_hash" under a table named after the
// hook's position key. A hash that was already there when we added or changed
// the entry at that key approved something else, so we remember it in
// "codex-stale.json" and do not take it for an approval of ours.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "integrations/agent_hooks.hpp"

namespace perivo {

using StaleTrustMap = std::map<std::string, std::string>;

// "codex-stale.json" in the program directory as it stands
// (existing_program_dir); none without a home folder or such a directory.
Result<std::filesystem::path, Error> stale_trust_path();

// The recorded map; anything but a JSON object of texts gives an empty map.
StaleTrustMap load_stale_trust();

Status write_stale_trust(const std::filesystem::path& path, std::string_view text);

// The "trusted_hash" of the table "[hooks.state."<key>"]" in config.toml's
// text, read as plain text: only the first header occurrence counts, and
// the next "[" line ends the table.
std::optional<std::string> codex_trusted_hash(std::string_view config, std::string_view key);

// For each new or changed entry, the hash config.toml holds for its key.
StaleTrustMap find_stale_trust(const std::vector<OwnHookEntry>& new_entries,
                               const std::map<std::string, std::string>& old_entries, std::string_view config);

// The bookkeeping after a successful write of Codex's hooks file: `old_text`
// is the file's text from before the change. Failures are ignored.
void record_codex_trust(const std::filesystem::path& hooks_path, std::string_view old_text);

// True when any of our Codex entries has no hash in config.toml, or only
// the hash that was there before we wrote it.
bool codex_needs_trust();

}  // namespace perivo
