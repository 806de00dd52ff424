/*
 * Brings one cmux surface to the front by driving cmux's own command-line tool. focus_in_cmux
 * first runs "identify" to learn which window holds the surface, then runs focus-window,
 * select-workspace and focus-panel in that order. Every command goes through run_cmux_command,
 * which gives it only the time left before one deadline fixed at the start, so the whole sequence
 * stays within one budget. A command that exits non-zero has its output sorted into access denied,
 * tab not found, or its first line. The hook's socket path reaches cmux through the environment
 * only when socket_acceptable approved it.
 */
#include "integrations/cmux_control.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"

namespace perivo {

namespace {

// Used both when the deadline has already passed before a command starts and when a command runs
// out of time.
Error not_responding() { return Error::failed("cmux isn't responding", "cmux 가 응답하지 않아요"); }

Error tab_not_found() {
    return Error::failed("cmux couldn't find this session's tab. It may have been closed.",
                         "cmux 에서 이 세션의 탭을 찾지 못했어요. 탭이 닫혔을 수 있어요.");
}

// Compares against the real user id from getuid, not the effective one.
bool owned_by_me(const struct stat& st) { return st.st_uid == ::getuid(); }

// Cheap text tests come first and the filesystem is touched only afterwards. The socket must sit
// directly in state_dir, because its parent path has to compare equal to it. For example, with
// state_dir "/u/.local/state/cmux", the path "/u/.local/state/cmux/a.sock" passes the path test,
// but ".../cmux/sub/a.sock" and a relative "a.sock" do not.
bool socket_acceptable(const std::string& socket, const std::filesystem::path& state_dir) {
    if (socket.size() < 5 || !socket.ends_with(".sock")) return false;
    if (socket.find_first_of("\r\n") != std::string::npos) return false;
    for (const char* bad : {"/../", "/./", "//"}) {
        if (socket.find(bad) != std::string::npos) return false;
    }
    const std::string dir = state_dir.string();
    // An empty state_dir, which cmux_state_dir gives when there is no home folder, rejects every
    // socket.
    if (dir.empty() || dir.front() != '/') return false;
    const std::filesystem::path path(socket);
    if (!path.has_parent_path() || path.parent_path().compare(state_dir) != 0) return false;
    struct stat st {};
    // lstat does not follow a final link, so a link standing in for the folder or the socket fails
    // the S_ISDIR or S_ISSOCK test. The same stat buffer is reused for both calls.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !owned_by_me(st)) return false;
    if (::lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || !owned_by_me(st)) return false;
    return true;
}

std::string to_lower(std::string text) {
    // Each byte is cast to unsigned char because passing std::tolower a negative char value is
    // undefined.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Stderr is placed before stdout, so its phrases and its first line win. Matching is
// case-insensitive for English and exact for Korean. The checks run in order: access denied, then
// the not-found phrases, then the first non-blank line cut to 160. For example, "Error: Surface
// Not Found" lowercases to contain "not found" and gives tab_not_found.
Error failure(const CommandOutput& out) {
    const std::string all = out.stderr_text + "\n" + out.stdout_text;
    const std::string lower = to_lower(all);
    if (lower.find("access denied") != std::string::npos || all.find("액세스 거부") != std::string::npos) {
        return Error::failed(
            "cmux blocks control from other apps. In cmux settings, set the socket control mode to automation or "
            "password mode (the default, cmux processes only, refuses Perivo).",
            "cmux 가 외부 앱의 제어를 막고 있어요. cmux 설정에서 소켓 제어 모드를 '자동화 모드' 또는 '비밀번호 모드'로 "
            "바꿔 주세요 (기본값 'cmux 프로세스만'은 Perivo 를 거부해요).");
    }
    if (lower.find("not found") != std::string::npos || lower.find("not_found") != std::string::npos ||
        lower.find("is not a terminal") != std::string::npos || all.find("찾을 수 없") != std::string::npos) {
        return tab_not_found();
    }
    const auto line = first_nonempty_line(all);
    if (!line)
        return Error::failed("The cmux command failed: unknown error", "cmux 명령이 실패했어요: 알 수 없는 오류");
    const std::string shown = shorten_text(*line, 160);
    return Error::failed("The cmux command failed: " + shown, "cmux 명령이 실패했어요: " + shown);
}

// Puts a backslash before each quote and backslash, so a"b becomes a\"b and the debug line keeps
// its quoting unambiguous.
std::string escaped(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::filesystem::path cmux_state_dir() {
    const auto home = home_dir();
    // Without a home folder the result is an empty path, which socket_acceptable then refuses.
    return home ? *home / ".local" / "state" / "cmux" : std::filesystem::path();
}

// Accepts upper- and lower-case hex and does not check version bits. For example,
// "123e4567-e89b-12d3-a456-426614174000" passes.
bool is_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::optional<CmuxLocation> validate_cmux_location(const TerminalContext& term,
                                                   const std::filesystem::path& state_dir) {
    // Both ids must be UUIDs or there is no location at all. A rejected socket only drops the
    // socket, and cmux then runs without CMUX_SOCKET_PATH.
    if (!is_uuid(term.cmuxWorkspace) || !is_uuid(term.cmuxSurface)) return std::nullopt;
    CmuxLocation location{term.cmuxWorkspace, term.cmuxSurface, std::nullopt};
    if (socket_acceptable(term.cmuxSocket, state_dir)) location.socket = term.cmuxSocket;
    return location;
}

std::optional<std::filesystem::path> find_cmux_cli() {
    std::vector<std::filesystem::path> apps = {"/Applications/cmux.app"};
    if (const auto home = home_dir()) apps.push_back(*home / "Applications/cmux.app");
    for (const std::filesystem::path& app : apps) {
        const std::filesystem::path tool = app / "Contents/Resources/bin/cmux";
        struct stat st {};
        // stat follows links here, and any one of the three execute bits is enough. The system
        // Applications folder is tried first.
        if (::stat(tool.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return tool;
    }
    return std::nullopt;
}

EnvPairs cmux_environment(const CmuxLocation& location) {
    EnvPairs env{{"CMUX_QUIET", "1"}};
    if (location.socket) env.emplace_back("CMUX_SOCKET_PATH", *location.socket);
    return env;
}

Result<std::string, Error> run_cmux_command(std::chrono::steady_clock::time_point deadline, const std::string& tool,
                                            const EnvPairs& env, const std::vector<std::string>& args) {
    // The remaining time is measured on each call. With a 3 s deadline and an identify taking 1.2
    // s, the next command gets about 1.8 s.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return fail(not_responding());
    auto run = run_command(tool, args, env, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    if (!run.ok()) {
        // A timeout becomes the same "not responding" error as an already expired deadline, while
        // other launch errors keep their own text with context added.
        if (run.error().kind == Error::Kind::TimedOut) return fail(not_responding());
        return fail(run.error().with_context("Couldn't run cmux", "cmux 를 실행하지 못했어요"));
    }
    if (run->success) return std::move(run->stdout_text);
    return fail(failure(*run));
}

Status focus_in_cmux(const CmuxLocation& location, const std::filesystem::path& tool_path,
                     std::chrono::milliseconds within) {
    const std::string tool = utf8_lossy(tool_path.string());
    // The deadline is fixed once, before identify, so all four commands share it.
    const auto deadline = std::chrono::steady_clock::now() + within;
    const EnvPairs env = cmux_environment(location);

    // The uuids id format is needed because cmux_identify_window accepts only a UUID window id.
    auto identified = run_cmux_command(
        deadline, tool, env,
        {"--id-format", "uuids", "identify", "--workspace", location.workspace, "--surface", location.surface});
    if (!identified.ok()) return fail(identified.error());
    const std::optional<std::string> found = cmux_identify_window(identified.value());
    // An answer that names no UUID window is reported as a missing tab.
    if (!found) return fail(tab_not_found());
    const std::string& window_id = *found;

    // The window is focused first, then the workspace is selected within it, and then the panel is
    // focused within that workspace.
    const std::vector<std::vector<std::string>> steps = {
        {"focus-window", "--window", window_id},
        {"select-workspace", "--workspace", location.workspace, "--window", window_id},
        {"focus-panel", "--panel", location.surface, "--workspace", location.workspace, "--window", window_id},
    };
    // Stops at the first failing step and returns its error; steps that already ran are not
    // undone.
    for (const auto& args : steps) {
        auto step = run_cmux_command(deadline, tool, env, args);
        if (!step.ok()) return fail(step.error());
    }
    return ok_status();
}

std::optional<std::string> cmux_identify_window(std::string_view answer) {
    auto parsed = parse_json(answer);
    // A parse failure, a missing "caller" or a missing "window_id" each leave a null pointer,
    // which ends in none.
    const Json* caller = parsed.ok() ? json_member(parsed.value(), "caller") : nullptr;
    const Json* window = caller ? json_member(*caller, "window_id") : nullptr;
    if (window == nullptr || !window->is_string() || !is_uuid(window->get_ref<const std::string&>()))
        return std::nullopt;
    return window->get<std::string>();
}

std::optional<std::string> first_nonempty_line(std::string_view text) {
    std::size_t start = 0;
    // Using <= checks the text after the last "\n" too, and a missing newline clamps end to the
    // size. For example, "\n  \nabc" yields the segments "", "  " and "abc", and returns "abc".
    // Setting start to size + 1 ends the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view trimmed = trim_unicode_white_space(text.substr(start, end - start));
        if (!trimmed.empty()) return std::string(trimmed);
        start = end + 1;
    }
    return std::nullopt;
}

std::string cmux_location_debug(const CmuxLocation& location) {
    // Produces, for example, CmuxLocation { workspace: "…", surface: "…", socket: none }.
    std::string out = "CmuxLocation { workspace: \"" + escaped(location.workspace) + "\", surface: \"" +
                      escaped(location.surface) + "\", socket: ";
    out += location.socket ? "\"" + escaped(*location.socket) + "\"" : std::string("none");
    return out + " }";
}

}  // namespace perivo
