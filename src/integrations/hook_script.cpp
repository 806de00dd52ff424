/*
 * Secures Perivo's folders, writes the hook script and builds the command lines that the agents'
 * settings files run. Folders are made with mode 0700, and each one is checked with lstat against
 * its parent's owner; the existing_* readers repeat that check without creating anything.
 * ensure_program_dir secures ~/.perivo before ~/.perivo/desk. write_hook_script leaves a regular
 * file with the same bytes and mode 0700 alone and otherwise replaces it. The command lines call
 * that script with $PPID and end in "|| true" plus the marker comment that is_own_hook searches
 * for.
 */
#include "integrations/hook_script.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_io.hpp"
#include "base/report_failure.hpp"
#include "base/text_replace.hpp"
#include "base/utf8.hpp"
#include "base/protocol.hpp"
#include "integrations/sanitize.hpp"

namespace perivo {

namespace {

// Error texts carry one placeholder, filled with the path.
std::string with_path(std::string_view pattern, const std::filesystem::path& path) {
    return fill_placeholders(pattern, {path.string()});
}

Status io_error(int errnum) { return fail(Error::from_errno(errnum)); }

Status io_error(const std::error_code& ec) { return fail(Error::from_errno(ec.value())); }

// Reads no more than the expected length and does not follow a link; any read failure counts as
// different, so the script gets rewritten.
bool same_bytes(const std::filesystem::path& path, const std::string& expected) {
    const auto text = read_file(path, expected.size(), /*follow_links=*/false);
    return text.ok() && *text == expected;
}

}  // namespace

Result<std::filesystem::path, Error> perivo_dir() { return home_join(".perivo"); }

Result<std::filesystem::path, Error> program_dir() { return home_join(".perivo/desk"); }

namespace {

// Why the folder `path`, as lstat described it in `info`, is not ours alone
// under a parent owned by `owner`; none when it is. A symbolic link is never
// taken, even one to a folder of ours: everything written or read under it
// would land wherever it points.
std::optional<Error> refusal(const std::filesystem::path& path, const struct stat& info, uid_t owner) {
    // Tested before S_ISDIR so that a link gets its own message rather than the generic
    // not-a-folder one.
    if (S_ISLNK(info.st_mode)) {
        return Error::failed(with_path("{} is a symbolic link, not a folder", path),
                             with_path("{} 는 폴더가 아니라 심볼릭 링크예요", path));
    }
    if (!S_ISDIR(info.st_mode)) {
        return Error::failed(with_path("{} isn't a folder", path), with_path("{} 가 폴더가 아니에요", path));
    }
    if (info.st_uid != owner) {
        return Error::failed(with_path("{} belongs to another user", path), with_path("{} 의 소유자가 달라요", path));
    }
    return std::nullopt;
}

Result<uid_t, Error> parent_owner(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    struct stat info {};
    // stat follows links here, so the owner is that of the folder the parent resolves to; a path
    // with no parent part is compared with itself.
    if (::stat(parent.empty() ? path.c_str() : parent.c_str(), &info) != 0) return fail(Error::from_errno(errno));
    return info.st_uid;
}

}  // namespace

Status ensure_private_dir(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    std::error_code ec;
    if (!parent.empty()) {
        // Parents are created with the default mode; only `path` itself is made 0700.
        std::filesystem::create_directories(parent, ec);
        if (ec) return io_error(ec);
    }
    auto owner = parent_owner(path);
    if (!owner) return fail(owner.error());

    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // Another Perivo on the same home may make it at this very moment:
        // then it is looked at like any folder found.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return io_error(errno);
        if (::lstat(path.c_str(), &info) != 0) return io_error(errno);
    }
    if (auto why = refusal(path, info, *owner)) return fail(std::move(*why));
    // chmod follows links, which is why it comes only after refusal has ruled one out; it also
    // tightens a folder found open to others.
    if (::chmod(path.c_str(), 0700) != 0) return io_error(errno);
    return ok_status();
}

Result<std::filesystem::path, Error> existing_private_dir(const std::filesystem::path& path) {
    auto owner = parent_owner(path);
    if (!owner) return fail(owner.error());
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return fail(Error::from_errno(errno));
    if (auto why = refusal(path, info, *owner)) return fail(std::move(*why));
    return path;
}

Result<std::filesystem::path, Error> ensure_program_dir() {
    auto dir = program_dir();
    if (!dir) return dir;
    // Outer folder first, so ~/.perivo is secured before anything is made inside it.
    for (const std::filesystem::path& folder : {dir->parent_path(), *dir}) {
        if (Status s = ensure_private_dir(folder); !s) return fail(s.error());
    }
    return dir;
}

Result<std::filesystem::path, Error> existing_perivo_dir() {
    auto dir = perivo_dir();
    if (!dir) return dir;
    return existing_private_dir(*dir);
}

Result<std::filesystem::path, Error> existing_program_dir() {
    auto outer = existing_perivo_dir();
    if (!outer) return outer;
    // The inner folder is checked only under an outer one that passed, so a link planted at
    // ~/.perivo stops both.
    return existing_private_dir(*outer / "desk");
}

std::string render_hook_script() {
    static const char* const kTemplate =
        "#!/bin/sh\n"
        "# Perivo (Desk) hook script. @MARKER@\n"
        "# Written by the app every time it starts: edits here are overwritten.\n"
        "# usage: @SCRIPT@ event <agent> <agent pid> [agy event]  |  @SCRIPT@ permission <agent pid>\n"
        "mode=\"$1\"\n"
        "case \"$mode\" in\n"
        "  event) agent=\"$2\"; pid=\"$3\"; aev=\"$4\" ;;\n"
        "  permission) agent=claude; pid=\"$2\"; aev=\"\" ;;\n"
        "  *) exit 0 ;;\n"
        "esac\n"
        "case \"$pid\" in ''|*[!0-9]*) pid=0 ;; esac\n"
        "tty=$(ps -o tty= -p \"$pid\" 2>/dev/null | tr -d ' ')\n"
        "if [ \"$mode\" = permission ]; then\n"
        "  curl -s --connect-timeout 0.3 -m @MAX_S@ --unix-socket \"$HOME/.perivo/desk/@SOCKET@\" "
        "-H 'Content-Type: application/json' -H \"X-Agent: $agent\" -H \"X-Agent-Pid: $pid\" "
        "-H \"X-Term-Program: $TERM_PROGRAM\" -H \"X-Iterm-Session: $ITERM_SESSION_ID\" "
        "-H \"X-Bundle-Id: $__CFBundleIdentifier\" -H \"X-Cmux-Surface: $CMUX_SURFACE_ID\" "
        "-H \"X-Cmux-Workspace: $CMUX_WORKSPACE_ID\" -H \"X-Cmux-Socket: $CMUX_SOCKET_PATH\" "
        "-H \"X-Tty: $tty\" --data-binary @- http://localhost/permission 2>/dev/null\n"
        "else\n"
        "  curl -s --connect-timeout 0.3 -m 2 -H 'Content-Type: application/json' -H \"X-Agent: $agent\" "
        "-H \"X-Agent-Pid: $pid\" -H \"X-Agent-Event: $aev\" -H \"X-Term-Program: $TERM_PROGRAM\" "
        "-H \"X-Iterm-Session: $ITERM_SESSION_ID\" -H \"X-Bundle-Id: $__CFBundleIdentifier\" "
        "-H \"X-Cmux-Surface: $CMUX_SURFACE_ID\" -H \"X-Cmux-Workspace: $CMUX_WORKSPACE_ID\" "
        "-H \"X-Cmux-Socket: $CMUX_SOCKET_PATH\" -H \"X-Tty: $tty\" --data-binary @- "
        "http://127.0.0.1:@PORT@/hook >/dev/null 2>&1\n"
        "fi\n"
        "exit 0\n";
    // replace_all is used because @SCRIPT@ appears twice. The event curl keeps a fixed two-second
    // limit, while the permission request waits up to PERMISSION_REQUEST_MAX_S.
    std::string text = kTemplate;
    text = replace_all(text, "@MARKER@", HOOK_MARKER);
    text = replace_all(text, "@SCRIPT@", "hook.sh");
    text = replace_all(text, "@MAX_S@", std::to_string(PERMISSION_REQUEST_MAX_S));
    text = replace_all(text, "@SOCKET@", PERMISSION_SOCKET_NAME);
    return replace_all(text, "@PORT@", std::to_string(HOOK_PORT));
}

Status write_hook_script(const std::filesystem::path& dir) {
    if (Status s = ensure_private_dir(dir); !s.ok()) return s;
    const std::string script = render_hook_script();
    const std::filesystem::path target = dir / "hook.sh";

    // Right bytes are not enough: a script that lost its execute bits makes
    // every hook fail silently, so the mode must be right too.
    struct stat info {};
    // Masking with 07777 makes set-id or sticky bits count as a mismatch, and S_ISREG on the lstat
    // result means a link at hook.sh is always rewritten.
    if (::lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) == 0700 &&
        same_bytes(target, script)) {
        return ok_status();
    }

    // hook.sh.tmp is the temporary name replace_file is given for the new text.
    if (auto written = replace_file(target, script, 0700, "hook.sh.tmp"); !written) {
        return fail(written.error());
    }
    return ok_status();
}

Status write_hook_script() {
    auto dir = ensure_program_dir();
    if (!dir) return fail(dir.error());
    return write_hook_script(*dir);
}

std::string hook_command(std::string_view agent, std::string_view event) {
    const AgentKind kind = agent_kind(agent);
    // Errors go to /dev/null and "|| true" makes the line's status 0 even when the script is
    // missing or fails. The trailing comment carries HOOK_MARKER for is_own_hook.
    const std::string tail = " 2>/dev/null || true # " + std::string(HOOK_MARKER);
    if (kind == AgentKind::Agy) {
        // The event goes in unquoted; after sanitize_token it has no spaces or shell
        // metacharacters, so it stays one word, and an empty event just leaves the script's fourth
        // argument unset.
        return "printf '{}'; \"$HOME/.perivo/desk/hook.sh\" event agy \"$PPID\" " + sanitize_token(event) + tail;
    }
    return "\"$HOME/.perivo/desk/hook.sh\" event " + std::string(agent_name(kind)) + " \"$PPID\"" + tail;
}

std::string permission_hook_command() {
    // The script's permission mode fixes the agent as claude, so only the process id is passed.
    return "\"$HOME/.perivo/desk/hook.sh\" permission \"$PPID\" 2>/dev/null || true # " + std::string(HOOK_MARKER);
}

void report_hook_script_failure(const Error& error) {
    // The script's path is named only when the program directory can be computed.
    const auto dir = program_dir();
    report_failure("hook script", "can't write the hook script" + (dir ? " " + (*dir / "hook.sh").string() : "") +
                                      ": " + failure_reason(error) + "; the agents' hooks can't reach Perivo");
}

}  // namespace perivo
