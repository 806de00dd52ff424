#include "integrations/settings_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "integrations/hook_script.hpp"
#include "base/ui_language.hpp"

namespace perivo {

namespace {

// Fills the "{}" of `pattern` in order; inserted texts are never scanned
// again, so a path holding "{}" stays as it is.
std::string format_message(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    auto next = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (next != values.end() && pattern.compare(i, 2, "{}") == 0) {
            out += *next++;
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

enum class ReadState { Ok, Missing, Failed };

ReadState read_whole(const std::filesystem::path& path, std::string& text, int& err) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return err == ENOENT ? ReadState::Missing : ReadState::Failed;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            ::close(fd);
            return ReadState::Failed;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadState::Ok;
}

unsigned mode_of(const std::filesystem::path& source) {
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) return 0600;
    return info.st_mode & 0777;
}

// Creates `target` anew (never through a link planted at its name, never
// over an existing file), private while its bytes are written, and only then
// given `mode`. Returns 0 or the errno of the failing step.
int create_exclusive(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return e;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 || ::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    if (::close(fd) != 0) return errno;
    return 0;
}

}  // namespace

Result<std::filesystem::path, std::string> resolve_link(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec) {
        return fail(format_message(localized("{} is a link to a file that can't be found ({})",
                                             "{} 는 링크인데 가리키는 파일을 찾을 수 없어요 ({})"),
                                   {path.string(), os_error_text(ec.value())}));
    }
    return target;
}

Status write_with_mode_of(const std::filesystem::path& target, std::string_view bytes,
                          const std::filesystem::path& source) {
    const unsigned mode = mode_of(source);
    // A leftover from an earlier failure, or a link someone planted, goes;
    // unlink removes a link itself, never what it points to.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    if (const int e = create_exclusive(target, bytes, mode); e != 0) return fail(os_error_text(e));
    return ok_status();
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    auto resolved = resolve_link(path);
    if (!resolved) return fail(resolved.error());
    const std::filesystem::path& target = *resolved;
    if (target.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return fail(os_error_text(ec.value()));
    }
    std::filesystem::path tmp = target;
    tmp.replace_extension("json.tmp");
    if (Status s = write_with_mode_of(tmp, bytes, target); !s) return s;
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
    return ok_status();
}

Result<std::filesystem::path, std::string> write_backup(const std::filesystem::path& path, std::string_view backup_name,
                                                        std::string_view old_text, std::uint64_t now) {
    auto resolved = resolve_link(path);
    if (!resolved) return fail(resolved.error());
    const unsigned mode = mode_of(*resolved);
    const std::string base = std::string(backup_name) + ".bak-" + std::to_string(now);
    constexpr int kMaxTries = 1000;
    for (int attempt = 0; attempt < kMaxTries; ++attempt) {
        const std::string name = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        std::filesystem::path backup = path;
        backup.replace_filename(name);
        const int e = create_exclusive(backup, old_text, mode);
        if (e == 0) return backup;
        if (e != EEXIST) return fail(os_error_text(e));
    }
    return fail(os_error_text(EEXIST));
}

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

std::string read_text_or_empty(const std::filesystem::path& path) {
    std::string text;
    int err = 0;
    if (read_whole(path, text, err) != ReadState::Ok || !is_valid_utf8(text)) return {};
    return text;
}

Result<JsonFileContent, std::string> read_json_object(const std::filesystem::path& path,
                                                      std::string_view not_object_message) {
    JsonFileContent content{{}, Json::object()};
    int err = 0;
    switch (read_whole(path, content.old_text, err)) {
        case ReadState::Missing:
            content.old_text.clear();
            return content;
        case ReadState::Failed:
            return fail(os_error_text(err));
        case ReadState::Ok:
            break;
    }
    if (!is_valid_utf8(content.old_text)) return fail(os_error_text(EILSEQ));
    if (is_blank(content.old_text)) return content;
    auto parsed = parse_json(content.old_text);
    if (!parsed) {
        return fail(format_message(localized("Can't read {} (JSON error: {})", "{} 를 읽을 수 없어요 (JSON 오류: {})"),
                                   {path.string(), parsed.error()}));
    }
    if (!parsed->is_object()) return fail(std::string(not_object_message));
    content.object = std::move(*parsed);
    return content;
}

Result<JsonFileContent, std::string> read_json_object(const std::filesystem::path& path) {
    return read_json_object(path, format_message(localized("{}: the top level isn't an object", "{} 의 최상위가 객체가 아니에요"),
                                                 {path.string()}));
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

std::filesystem::path home_join(const std::filesystem::path& relative) {
    const char* home = std::getenv("HOME");
    const std::filesystem::path base = (home != nullptr && is_valid_utf8(home)) ? home : ".";
    return base / relative;
}

bool is_own_hook(const Json& hook) {
    if (!hook.is_object()) return false;
    const auto command = hook.find("command");
    return command != hook.end() && command->is_string() &&
           command->get_ref<const std::string&>().find(HOOK_MARKER) != std::string::npos;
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
