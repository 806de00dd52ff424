/*
 * Tests the engine's text helpers: reading string members from JSON, collapsing white space and
 * shortening text by characters, taking a path's file name, one-line tool summaries chosen by tool
 * name, and elapsed-time text. The local char_count and repeat build long inputs and measure
 * results in UTF-8 characters rather than bytes, which the cutting tests depend on.
 */
#include <gtest/gtest.h>

#include "engine/text_helpers.hpp"

namespace perivo {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a three-byte character or
// the ellipsis counts as one.
std::size_t char_count(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string repeat(const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// An empty string member comes back as is; numbers, booleans, null, arrays, objects, missing keys
// and any value that is not an object all give "".
TEST(JsonStr, OnlyStringMembersOfObjects) {
    const Json payload = Json::parse(R"({"s":"text","n":1,"t":true,"z":null,"a":["x"],"o":{"s":"inner"},"e":""})");
    EXPECT_EQ(json_str(payload, "s"), "text");
    EXPECT_EQ(json_str(payload, "e"), "");
    for (const char* key : {"n", "t", "z", "a", "o", "missing"}) EXPECT_EQ(json_str(payload, key), "") << key;
    for (const Json& v : {Json("s"), Json::array({"s"}), Json(nullptr), Json(3)}) EXPECT_EQ(json_str(v, "s"), "");
}

TEST(ShortenText, CollapsesUnicodeWhiteSpace) {
    // Runs of ASCII and multi-byte white space become one space and the ends are trimmed; text
    // made only of white space becomes empty.
    EXPECT_EQ(shorten_text("  \t fix\n\n the \xE3\x80\x80 bug\xC2\xA0 now \r\n", 140), "fix the bug now");
    EXPECT_EQ(shorten_text("", 140), "");
    EXPECT_EQ(shorten_text(" \n\t\xE2\x80\xA8 ", 140), "");
}

TEST(ShortenText, CutsByCharactersNotBytes) {
    const std::string exact = repeat("a", 140);
    EXPECT_EQ(shorten_text(exact, 140), exact);

    const std::string cut = shorten_text(repeat("a", 141), 140);
    // The limit includes the ellipsis: 141 characters over a limit of 140 leave 139 letters plus
    // "…".
    EXPECT_EQ(cut, repeat("a", 139) + "\u2026");

    // 141 Korean syllables, three bytes each.
    const std::string korean = shorten_text(repeat("\xED\x95\x9C", 141), 140);
    EXPECT_EQ(korean, repeat("\xED\x95\x9C", 139) + "\u2026");
    // 140 characters, although 139 × 3 + 3 = 420 bytes.
    EXPECT_EQ(char_count(korean), 140u);
    EXPECT_EQ(shorten_text(repeat("\xED\x95\x9C", 140), 140), repeat("\xED\x95\x9C", 140));
}

TEST(ShortenText, CountsTheCollapsedText) {
    // 70 words of one letter: 139 characters once collapsed, though much longer raw.
    std::string spaced;
    // Each unit is 6 bytes, 420 raw in all; collapsed it is 70 letters and 69 spaces with the
    // trailing space trimmed, 139 characters, so limits of 140 and 139 both leave it whole.
    for (int i = 0; i < 70; ++i) spaced += "x \n\t  ";
    EXPECT_EQ(shorten_text(spaced, 140), shorten_text(spaced, 139));
    EXPECT_EQ(char_count(shorten_text(spaced, 140)), 139u);
    // 11 characters over a limit of 5: four letters and the ellipsis.
    EXPECT_EQ(shorten_text("hello world", 5), "hell\u2026");
}

// Trailing slashes and "." are skipped; an empty path, the root, ".." or a path ending in ".."
// gives "".
TEST(FileNameText, LastNormalComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"/repo/src/main.rs", "main.rs"},
        {"src/lib/", "lib"},
        {"src/lib/.", "lib"},
        {"a/./b", "b"},
        {"name", "name"},
        {"", ""},
        {"/", ""},
        {"a/..", ""},
        {"..", ""},
        {".", ""},
        {"//x//", "x"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(file_name_text(path), name) << path;
}

// Tool names are case-sensitive: "bash" is unknown and falls back to description or "". Write
// takes notebook_path when file_path is empty, Grep quotes its pattern, Task without subagent_type
// is labelled "general-purpose", and non-object input or a non-string command gives "".
TEST(ToolSummary, ByToolName) {
    struct Case {
        const char* tool;
        const char* input;
        std::string expected;
    };
    const Case cases[] = {
        {"Bash", R"({"command":"  ls   -la\n /tmp "})", "ls -la /tmp"},
        {"PowerShell", R"({"command":"Get-ChildItem"})", "Get-ChildItem"},
        {"Edit", R"({"file_path":"/repo/src/engine/very/deep/a_file_name.cpp"})", "a_file_name.cpp"},
        {"Read", R"({})", ""},
        {"NotebookEdit", R"({"notebook_path":"/n/book.ipynb"})", "book.ipynb"},
        {"Write", R"({"file_path":"","notebook_path":"/n/x.ipynb"})", "x.ipynb"},
        {"Grep", R"({"pattern":"TODO\\s+fix"})", "\"TODO\\s+fix\""},
        {"Glob", R"({"pattern":"**/*.ts"})", "**/*.ts"},
        {"Task", R"({"description":"look around"})", "general-purpose: look around"},
        {"Agent", R"({"subagent_type":"Explore","description":"find it"})", "Explore: find it"},
        {"Skill", R"({"skill":"pdf"})", "pdf"},
        {"WebFetch", R"({"url":"https://example.org/x"})", "https://example.org/x"},
        {"WebSearch", R"({"query":"gtk keep above"})", "gtk keep above"},
        {"bash", R"({"command":"ls"})", ""},
        {"bash", R"({"command":"ls","description":"List files"})", "List files"},
        {"", R"({"description":"something"})", "something"},
        {"Bash", R"(null)", ""},
        {"Bash", R"({"command":7})", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tool_summary(c.tool, Json::parse(c.input)), c.expected) << c.tool << c.input;
}

// A 124-character file name is kept whole. "echo " × 40 collapses to 199 characters and is cut to
// 80 ending in "…"; a Grep pattern of 100 plus two quotes is also cut to 80.
TEST(ToolSummary, LongTextsAreCutTo80ButFileNamesAreNot) {
    const std::string long_name = repeat("n", 120) + ".txt";
    EXPECT_EQ(tool_summary("Write", Json{{"file_path", "/d/" + long_name}}), long_name);
    const std::string command = tool_summary("Bash", Json{{"command", repeat("echo ", 40)}});
    EXPECT_EQ(char_count(command), 80u);
    EXPECT_TRUE(command.ends_with("\u2026"));
    EXPECT_EQ(char_count(tool_summary("Grep", Json{{"pattern", repeat("p", 100)}})), 80u);
}

// Under a minute, seconds are rounded down (999 ms gives "0s"); from 60000 ms on, minutes and
// two-digit seconds, with minutes never rolled into hours (3725000 ms is "62m 05s").
TEST(DurationText, SecondsThenMinutes) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0s"},         {999, "0s"},       {42000, "42s"},       {59999, "59s"},
        {60000, "1m 00s"}, {65000, "1m 05s"}, {3725000, "62m 05s"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(duration_text(ms), text) << ms;
}

}  // namespace
}  // namespace perivo
