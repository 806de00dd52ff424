/*
 * Turns agent payload fields into short display texts: a bounded decimal parser, the last usable
 * component of a path, a per-tool summary, and a minutes-and-seconds duration. No function keeps
 * state. tool_summary uses file_name_text for file tools and passes every other summary through
 * shorten_text with a limit of 80.
 */
#include "engine/text_helpers.hpp"

#include <cstdio>
#include <vector>

#include "base/utf8.hpp"

namespace perivo {

namespace {

constexpr std::size_t kSummaryLimit = 80;

}  // namespace

std::optional<std::uint64_t> parse_decimal_digits(std::string_view digits, std::uint64_t max) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // This is the overflow test without overflowing: value * 10 + digit stays within max
        // exactly when value <= (max - digit) / 10. With max 255, "256" stops at value 25 and
        // digit 6, since (255 - 6) / 10 is 24. "255" passes because (255 - 5) / 10 is 25.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string file_name_text(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The loop runs one past the end so that the final component, which has no "/" after it, is
    // also cut. For "a/./b/", empty parts and "." are dropped, leaving a and b, so the result is
    // "b".
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string_view part = path.substr(start, i - start);
            if (!part.empty() && part != ".") parts.push_back(part);
            start = i + 1;
        }
    }
    // When the last kept component is "..", the path names no file of its own, so nothing is shown
    // rather than "..".
    if (parts.empty() || parts.back() == "..") return {};
    return std::string(parts.back());
}

std::string tool_summary(std::string_view tool_name, const Json& input) {
    const auto field = [&](std::string_view key) { return json_str(input, key); };
    if (tool_name == "Bash" || tool_name == "PowerShell") return shorten_text(field("command"), kSummaryLimit);
    if (tool_name == "Read" || tool_name == "Edit" || tool_name == "Write" || tool_name == "NotebookEdit") {
        std::string path = field("file_path");
        // NotebookEdit inputs carry notebook_path instead of file_path, so the second key is tried
        // only when the first is empty.
        if (path.empty()) path = field("notebook_path");
        return file_name_text(path);
    }
    if (tool_name == "Grep") return shorten_text("\"" + field("pattern") + "\"", kSummaryLimit);
    if (tool_name == "Glob") return shorten_text(field("pattern"), kSummaryLimit);
    if (tool_name == "Task" || tool_name == "Agent") {
        std::string type = field("subagent_type");
        // A Task or Agent call without a subagent type is shown under the default type name.
        if (type.empty()) type = "general-purpose";
        return shorten_text(type + ": " + field("description"), kSummaryLimit);
    }
    if (tool_name == "Skill") return shorten_text(field("skill"), kSummaryLimit);
    if (tool_name == "WebFetch") return shorten_text(field("url"), kSummaryLimit);
    if (tool_name == "WebSearch") return shorten_text(field("query"), kSummaryLimit);
    return shorten_text(field("description"), kSummaryLimit);
}

std::string duration_text(std::uint64_t ms) {
    // Below a minute only whole seconds are shown, truncated, so 59999 ms gives "59s".
    if (ms < 60000) return std::to_string(ms / 1000) + "s";
    char seconds[8];
    // The seconds are padded to two digits: 125000 ms gives 2 minutes and 5 seconds, shown as "2m
    // 05s". The 8-byte buffer holds any value below 60 with room to spare.
    std::snprintf(seconds, sizeof seconds, "%02u", static_cast<unsigned>((ms / 1000) % 60));
    return std::to_string(ms / 60000) + "m " + seconds + "s";
}

}  // namespace perivo
