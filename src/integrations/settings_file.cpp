#include "integrations/settings_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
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

// Someone else saving the file over and over (an agent writing its state
// each second) still leaves room for one of these.
constexpr int kMaxRewriteAttempts = 10;

// Which file stands at a path, and when it last changed: a save by rename
// brings another inode, a write in place another size or change time.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileStamp& other) const {
        const auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
               same(modified, other.modified) && same(changed, other.changed);
    }
};

FileStamp stamp_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// The file's stamp when it still holds `text` (a missing file holds the
// empty text), taken before it is read: a stamp still the same later means
// the text is too, and comparing stamps is one quick call.
std::optional<FileStamp> stamp_if_holds(const std::filesystem::path& path, std::string_view text) {
    const FileStamp before = stamp_of(path);
    auto now = read_file(path, kSettingsFileMaxBytes);
    const bool holds = now ? *now == text : now.error().kind == Error::Kind::Missing && text.empty();
    if (!holds) return std::nullopt;
    return before;
}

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

Result<std::filesystem::path, Error> write_backup(const std::filesystem::path& path, std::string_view backup_name,
                                                  std::string_view old_text, std::uint64_t now) {
    auto resolved = resolve_link(path);
    if (!resolved) return fail(resolved.error());
    const unsigned mode = mode_of(*resolved);
    // Written whole and flushed under a name no one restoring "the newest
    // backup" would take, and only then given its ".bak-" name: a full disk
    // or a crash never leaves an empty or cut backup behind.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    auto made = create_temp_file(folder, std::string(backup_name) + ".bak.tmp", old_text, mode);
    if (!made) return fail(made.error());
    const std::filesystem::path& temp = *made;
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
    // Errors about the content name the file and the place, never the text
    // there: a settings file holds secrets (API keys in "env").
    if (const std::size_t bad = first_invalid_utf8(content.old_text); bad < content.old_text.size()) {
        const TextPlace at = text_place(content.old_text, bad);
        const std::string line = std::to_string(at.line);
        const std::string column = std::to_string(at.column);
        return fail(Error::from_errno(
            EILSEQ,
            fill_placeholders("Can't read {} (it isn't UTF-8 text: line {}, column {})", {path.string(), line, column}),
            fill_placeholders("{} 를 읽을 수 없어요 (UTF-8 텍스트가 아니에요: {}번째 줄 {}번째 칸)",
                              {path.string(), line, column})));
    }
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

Error top_level_not_object(const std::filesystem::path& path) {
    return Error::failed(fill_placeholders("{}: the top level isn't an object", {path.string()}),
                         fill_placeholders("{} 의 최상위가 객체가 아니에요", {path.string()}));
}

Result<bool, Error> save_with_backup(const std::filesystem::path& path, std::string_view old_text, const Json& value,
                                     std::uint64_t now, std::string_view backup_name,
                                     const BeforeReplace& before_replace) {
    auto resolved = resolve_link(path);
    if (!resolved) return fail(resolved.error());
    const std::filesystem::path& target = *resolved;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(Error::from_errno(ec.value()));
    std::filesystem::path prefix = target.filename();
    prefix.replace_extension("json.tmp");
    auto tmp = create_temp_file(folder, prefix.string(), to_pretty(value), mode_of(target));
    if (!tmp) return fail(tmp.error());

    // What this attempt made that the file was not given goes again.
    std::optional<std::filesystem::path> backup;
    const auto drop = [&] {
        ::unlink(tmp->c_str());
        if (backup) ::unlink(backup->c_str());
    };
    if (before_replace) before_replace();
    if (!is_blank(old_text)) {
        const std::string name = backup_name.empty()
                                     ? (path.has_filename() ? utf8_lossy(path.filename().string()) : "hooks.json")
                                     : std::string(backup_name);
        auto made = write_backup(path, name, old_text, now);
        if (!made) {
            drop();
            return fail(made.error());
        }
        backup = std::move(made).value();
    }
    // Last, right before the rename: an editor or an agent may have saved
    // the file while ours was written and flushed. Nothing can make the
    // check and the rename one step; the text is compared first and only
    // its stamp right before the rename, which keeps the gap to one call.
    const auto stamp = stamp_if_holds(path, old_text);
    if (!stamp || stamp_of(path) != *stamp) {
        drop();
        return false;
    }
    if (::rename(tmp->c_str(), target.c_str()) != 0) {
        const int e = errno;
        drop();
        return fail(Error::from_errno(e));
    }
    return true;
}

Result<std::string, Error> rewrite_json_object(const std::filesystem::path& path, const Error& not_object,
                                               const std::function<void(Json&)>& change, std::uint64_t now,
                                               std::string_view backup_name, const BeforeReplace& before_replace) {
    for (int attempt = 0; attempt < kMaxRewriteAttempts; ++attempt) {
        auto read = read_json_object(path, not_object);
        if (!read) return fail(read.error());
        change(read->object);
        auto saved = save_with_backup(path, read->old_text, read->object, now, backup_name, before_replace);
        if (!saved) return fail(saved.error());
        if (*saved) return std::move(read->old_text);
    }
    return fail(Error::failed(
        fill_placeholders("{} kept changing while Perivo was changing it; it was left as it is, try again",
                          {path.string()}),
        fill_placeholders("Perivo 가 고치는 동안 {} 가 계속 바뀌어서 그대로 두었어요. 다시 시도해 주세요",
                          {path.string()})));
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
