#include "integrations/settings_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_io.hpp"
#include "base/text_replace.hpp"
#include "base/utf8.hpp"
#include "integrations/hook_script.hpp"

namespace perivo {

namespace {

// Far above any agent's settings file; a larger file is refused, not read.
constexpr std::size_t kSettingsFileMaxBytes = 64u << 20;

unsigned mode_of(const std::filesystem::path& source) {
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) return 0600;
    return info.st_mode & 0777;
}

}  // namespace

Result<std::filesystem::path, Error> resolve_link(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec) {
        const Error why = Error::from_errno(ec.value());
        return fail(Error::from_errno(
            ec.value(),
            fill_placeholders("{} is a link to a file that can't be found ({})", {path.string(), why.text()}),
            fill_placeholders("{} 는 링크인데 가리키는 파일을 찾을 수 없어요 ({})",
                              {path.string(), why.korean_text()})));
    }
    return target;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    auto resolved = resolve_link(path);
    if (!resolved) return fail(resolved.error());
    const std::filesystem::path& target = *resolved;
    if (target.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return fail(Error::from_errno(ec.value()));
    }
    std::filesystem::path tmp = target;
    tmp.replace_extension("json.tmp");
    auto written = replace_file(target, bytes, mode_of(target), tmp.filename().string());
    if (!written) return fail(written.error());
    return ok_status();
}

Result<std::filesystem::path, Error> write_backup(const std::filesystem::path& path, std::string_view backup_name,
                                                  std::string_view old_text, std::uint64_t now) {
    auto resolved = resolve_link(path);
    if (!resolved) return fail(resolved.error());
    const unsigned mode = mode_of(*resolved);
    // Written whole and flushed under a name no one restoring "the newest
    // backup" would take, and only then given its ".bak-" name: a full disk
    // or a crash never leaves an empty or cut backup behind. A temporary
    // file left by a crash is replaced on the next change.
    std::filesystem::path temp = path;
    temp.replace_filename(std::string(backup_name) + ".bak.tmp");
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(Error::from_errno(errno));
    if (auto created = create_file_exclusive(temp, old_text, mode); !created) return fail(created.error());
    const std::string base = std::string(backup_name) + ".bak-" + std::to_string(now);
    constexpr int kMaxTries = 1000;
    for (int attempt = 0; attempt < kMaxTries; ++attempt) {
        const std::string name = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        std::filesystem::path backup = path;
        backup.replace_filename(name);
        auto renamed = rename_exclusive(temp, backup);
        if (renamed) return backup;
        if (renamed.error().errnum != EEXIST) {
            ::unlink(temp.c_str());
            return fail(renamed.error());
        }
    }
    ::unlink(temp.c_str());
    return fail(Error::from_errno(EEXIST));
}

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

std::string read_text_or_empty(const std::filesystem::path& path) {
    auto text = read_file(path, kSettingsFileMaxBytes);
    if (!text || !is_valid_utf8(*text)) return {};
    return std::move(text).value();
}

std::string read_text_or_empty(const Result<std::filesystem::path, Error>& path) {
    return path ? read_text_or_empty(*path) : std::string();
}

Result<JsonFileContent, Error> read_json_object(const std::filesystem::path& path, const Error& not_object) {
    JsonFileContent content{{}, Json::object()};
    auto text = read_file(path, kSettingsFileMaxBytes);
    if (!text) {
        // Only a missing file counts as empty; anything else stops the change.
        if (text.error().kind == Error::Kind::Missing) return content;
        return fail(text.error());
    }
    content.old_text = std::move(text).value();
    if (!is_valid_utf8(content.old_text)) return fail(Error::invalid(EILSEQ));
    if (is_blank(content.old_text)) return content;
    auto parsed = parse_json(content.old_text);
    if (!parsed) {
        return fail(Error::invalid(
            fill_placeholders("Can't read {} (JSON error: {})", {path.string(), parsed.error().text()}),
            fill_placeholders("{} 를 읽을 수 없어요 (JSON 오류: {})", {path.string(), parsed.error().korean_text()})));
    }
    if (!parsed->is_object()) return fail(not_object);
    content.object = std::move(*parsed);
    return content;
}

Result<JsonFileContent, Error> read_json_object(const std::filesystem::path& path) {
    return read_json_object(path, Error::failed(fill_placeholders("{}: the top level isn't an object", {path.string()}),
                                                fill_placeholders("{} 의 최상위가 객체가 아니에요", {path.string()})));
}

Status save_with_backup(const std::filesystem::path& path, std::string_view old_text, const Json& value,
                        std::uint64_t now, std::string_view backup_name) {
    if (!is_blank(old_text)) {
        const std::string name = backup_name.empty()
                                     ? (path.has_filename() ? utf8_lossy(path.filename().string()) : "hooks.json")
                                     : std::string(backup_name);
        auto backup = write_backup(path, name, old_text, now);
        if (!backup) return fail(backup.error());
    }
    return write_file_atomically(path, to_pretty(value));
}

bool is_own_hook(const Json& hook) {
    if (!hook.is_object()) return false;
    const auto command = hook.find("command");
    return command != hook.end() && command->is_string() &&
           command->get_ref<const std::string&>().find(HOOK_MARKER) != std::string::npos;
}

namespace {

// `quote` is how a double quote reads in `command`: itself in a parsed
// command, escaped in the raw text of a file that does not parse.
void note_own_hook(std::string_view command, std::string_view quote, OwnHooksFound& found) {
    if (command.find(HOOK_MARKER) == std::string_view::npos) return;
    const auto has = [command](const std::string& part) { return command.find(part) != std::string_view::npos; };
    const std::string script = "hook.sh" + std::string(quote);
    found.any = true;
    found.events = found.events || has(script + " event");
    found.permission = found.permission || has(std::string(PERMISSION_SOCKET_NAME)) || has(script + " permission");
}

void note_own_hooks(const Json& entries, OwnHooksFound& found) {
    if (!entries.is_array()) return;
    for (const Json& entry : entries) {
        if (const Json* inner = hooks_object(entry); inner != nullptr) {
            note_own_hooks(*inner, found);
        } else if (is_own_hook(entry)) {
            note_own_hook(entry["command"].get_ref<const std::string&>(), "\"", found);
        }
    }
}

}  // namespace

OwnHooksFound find_own_hooks(std::string_view file_text) {
    OwnHooksFound found;
    const auto parsed = parse_json(file_text);
    if (!parsed) {
        note_own_hook(file_text, "\\\"", found);
        return found;
    }
    if (!parsed->is_object()) return found;
    for (const std::string_view key : {std::string_view("hooks"), HOOK_MARKER}) {
        const auto events = parsed->find(std::string(key));
        if (events == parsed->end() || !events->is_object()) continue;
        for (const auto& [event, entries] : events->items()) note_own_hooks(entries, found);
    }
    return found;
}

const Json* hooks_object(const Json& group) {
    if (!group.is_object()) return nullptr;
    const auto it = group.find("hooks");
    return it == group.end() ? nullptr : &*it;
}

Json* hooks_object(Json& group) {
    if (!group.is_object()) return nullptr;
    const auto it = group.find("hooks");
    return it == group.end() ? nullptr : &*it;
}

void remove_own_hooks(Json& hooks) {
    if (!hooks.is_object()) return;
    for (auto event = hooks.begin(); event != hooks.end();) {
        if (!event->is_array()) {
            ++event;
            continue;
        }
        Json kept_groups = Json::array();
        for (Json& group : *event) {
            Json* inner = hooks_object(group);
            if (inner != nullptr && inner->is_array()) {
                Json kept = Json::array();
                for (Json& hook : *inner) {
                    if (!is_own_hook(hook)) kept.push_back(std::move(hook));
                }
                if (kept.empty()) continue;
                *inner = std::move(kept);
            }
            kept_groups.push_back(std::move(group));
        }
        if (kept_groups.empty()) {
            event = hooks.erase(event);
        } else {
            *event = std::move(kept_groups);
            ++event;
        }
    }
}

void add_group(Json& hooks, const std::string& event, Json group) {
    auto it = hooks.find(event);
    if (it == hooks.end()) {
        hooks[event] = Json::array({std::move(group)});
    } else if (it->is_array()) {
        it->push_back(std::move(group));
    }
}

Json take_hooks(Json& object) {
    Json hooks = Json::object();
    const auto it = object.find("hooks");
    if (it != object.end()) {
        if (it->is_object()) hooks = std::move(*it);
        object.erase(it);
    }
    return hooks;
}

void put_hooks(Json& object, Json hooks) {
    if (!hooks.empty()) object["hooks"] = std::move(hooks);
}

}  // namespace perivo
