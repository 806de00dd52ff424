/*
 * Tracks whether Codex has approved Perivo's own hook entries. After a hooks-file write,
 * record_codex_trust compares the entries from before and after. For every new or changed entry,
 * it stores in codex-stale.json the trusted_hash that config.toml already holds for that key,
 * merged with the earlier records. codex_needs_trust later reads the current entries, the config
 * and that record: an entry with no hash, or with exactly its recorded stale hash, still needs
 * approval. config.toml is scanned as plain text, not parsed as TOML.
 */
#include "integrations/codex_trust.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/json.hpp"
#include "base/file_io.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "integrations/hook_script.hpp"
#include "integrations/settings_file.hpp"

namespace perivo {

namespace {

constexpr const char* kStaleTrustName = "codex-stale.json";

Result<std::filesystem::path, Error> codex_config_path() { return home_join(".codex/config.toml"); }

}  // namespace

Result<std::filesystem::path, Error> stale_trust_path() {
    // Does not create the directory; its error is passed on as the result.
    auto dir = existing_program_dir();
    if (!dir) return dir;
    return *dir / kStaleTrustName;
}

StaleTrustMap load_stale_trust() {
    StaleTrustMap map;
    auto parsed = parse_json(read_text_or_empty(stale_trust_path()));
    if (!parsed || !parsed->is_object()) return map;
    for (const auto& [key, value] : parsed->items()) {
        // A single non-text value discards the whole map, not only that key.
        if (!value.is_string()) return {};
        map[key] = value.get<std::string>();
    }
    return map;
}

Status write_stale_trust(const std::filesystem::path& path, std::string_view text) {
    // The file is written with mode 0600.
    auto written = replace_file(path, text, 0600, "codex-stale.json.tmp");
    if (!written) return fail(written.error());
    return ok_status();
}

std::optional<std::string> codex_trusted_hash(std::string_view config, std::string_view key) {
    // The key is inserted unescaped. For example, key "pre:0" gives [hooks.state."pre:0"].
    const std::string header = "[hooks.state.\"" + std::string(key) + "\"]";
    const auto at = config.find(header);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = config.substr(at + header.size());
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        line = trim_unicode_white_space(line);
        if (line.empty()) continue;
        // A line starting with "[" opens the next table, so the wanted table has no hash.
        if (line.front() == '[') return std::nullopt;
        if (line.starts_with("trusted_hash")) {
            // 12 is the length of "trusted_hash". The following "=" and surrounding quotes are
            // stripped, so trusted_hash = "abc" gives abc.
            std::string_view value = line.substr(12);
            value = trim_unicode_white_space(value);
            while (!value.empty() && value.front() == '=') value.remove_prefix(1);
            value = trim_unicode_white_space(value);
            while (!value.empty() && value.front() == '"') value.remove_prefix(1);
            while (!value.empty() && value.back() == '"') value.remove_suffix(1);
            return std::string(value);
        }
    }
    return std::nullopt;
}

StaleTrustMap find_stale_trust(const std::vector<OwnHookEntry>& new_entries,
                               const std::map<std::string, std::string>& old_entries, std::string_view config) {
    StaleTrustMap found;
    for (const OwnHookEntry& entry : new_entries) {
        const auto old = old_entries.find(entry.key);
        // Unchanged entries, with the same key and the same command, are skipped. If key K's
        // command changed from "a" to "b" and config holds hash H for K, then H approved "a" and
        // is recorded as stale.
        if (old != old_entries.end() && old->second == entry.command) continue;
        if (auto hash = codex_trusted_hash(config, entry.key)) found[entry.key] = std::move(*hash);
    }
    return found;
}

void record_codex_trust(const std::filesystem::path& hooks_path, std::string_view old_text) {
    const std::string now_text = read_text_or_empty(hooks_path);
    const std::string config = read_text_or_empty(codex_config_path());
    StaleTrustMap recorded = load_stale_trust();
    const std::string path_text = utf8_lossy(hooks_path.string());
    std::map<std::string, std::string> old_entries;
    // Old entries are keyed by position key; a later duplicate key overwrites an earlier one.
    for (OwnHookEntry& entry : list_own_hook_entries(path_text, old_text)) {
        old_entries[std::move(entry.key)] = std::move(entry.command);
    }
    for (auto& [key, hash] : find_stale_trust(list_own_hook_entries(path_text, now_text), old_entries, config)) {
        // New findings overwrite older records for the same key. Records for keys that are no
        // longer present stay.
        recorded[key] = std::move(hash);
    }
    Json out = Json::object();
    for (const auto& [key, hash] : recorded) out[key] = hash;
    // Made private and checked first, as for every file of ours in it: a
    // program directory that is a link is never written through.
    if (const auto dir = ensure_program_dir()) (void)write_stale_trust(*dir / kStaleTrustName, to_compact(out));
}

// With no Codex hooks file, nothing needs trust. Otherwise the first entry lacking a real approval
// gives true, and a file with no own entries gives false.
bool codex_needs_trust() {
    const auto path = agent_hook_file("codex");
    if (!path) return false;
    const std::string hooks_text = read_text_or_empty(*path);
    const std::string config = read_text_or_empty(codex_config_path());
    const StaleTrustMap recorded = load_stale_trust();
    for (const OwnHookEntry& entry : list_own_hook_entries(utf8_lossy(path->string()), hooks_text)) {
        const auto hash = codex_trusted_hash(config, entry.key);
        if (!hash) return true;
        const auto stale = recorded.find(entry.key);
        if (stale != recorded.end() && stale->second == *hash) return true;
    }
    return false;
}

}  // namespace perivo
