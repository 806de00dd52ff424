/*
 * Checks how Perivo decides whether Codex still needs the user to trust its hooks.
 * codex_trusted_hash pulls one trusted_hash out of config.toml text by a line scan.
 * codex_needs_trust combines hooks.json, config.toml and a stale-hash record under ~/.perivo/desk.
 * update_agent_hooks rewrites the Codex hooks and records the hashes already approved at Perivo's
 * positions, so an old approval there is not taken for Perivo's own. Each fixture test runs in a
 * temporary HOME with ~/.codex and the program folder already created.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/json.hpp"
#include "integrations/agent_hooks.hpp"
#include "integrations/codex_trust.hpp"
#include "integrations/hook_script.hpp"
#include "base/ui_language.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

namespace fs = std::filesystem;
using namespace testing;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // Searching resumes after the inserted text, so a replacement that contains `from` is not
    // scanned again. For example, replace_all("<P>:a<P>", "<P>", "/h") gives "/h:a/h".
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(CodexTrustedHash, ReadsTheTableOfTheKeyAsPlainText) {
    struct Case {
        const char* name;
        std::string config;
        std::optional<std::string> hash;
    };
    const std::string h = "[hooks.state.\"K:stop:0:0\"]\n";
    // The header is found as text anywhere, even inside a comment. Lines after it are scanned
    // until the next table. The key matches as a prefix, so "trusted_hashes" yields its remainder;
    // double quotes are stripped from both ends but single quotes are kept.
    const std::vector<Case> cases = {
        {"quoted, spaces", h + "trusted_hash = \"abc\"\n", "abc"},
        {"quoted, no spaces", h + "trusted_hash=\"abc\"", "abc"},
        {"unquoted", h + "trusted_hash = abc", "abc"},
        {"single quotes stay", h + "trusted_hash = 'abc'", "'abc'"},
        {"every double quote at the ends goes", h + "trusted_hash = \"\"abc\"\"", "abc"},
        {"empty value", h + "trusted_hash = \"\"", ""},
        {"longer key counts", h + "trusted_hashes = \"abc\"", "es = \"abc"},
        {"after other lines and blanks", h + "\n  enabled = true\n\n  trusted_hash = \"x\"\n", "x"},
        {"carriage returns", "[hooks.state.\"K:stop:0:0\"]\r\n\r\ntrusted_hash = \"x\"\r\n", "x"},
        {"header inside a comment", "# [hooks.state.\"K:stop:0:0\"]\ntrusted_hash = \"c\"", "c"},
        {"next table ends the search", h + "[other]\ntrusted_hash = \"x\"", std::nullopt},
        {"only the first header counts", h + "[a]\n" + h + "trusted_hash = \"y\"", std::nullopt},
        {"another key's table", "[hooks.state.\"K:stop:0:1\"]\ntrusted_hash = \"x\"", std::nullopt},
        {"no value", h, std::nullopt},
        {"empty config", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codex_trusted_hash(c.config, "K:stop:0:0"), c.hash);
    }
}

class CodexTrust : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("HOME", home_.path().string());
        set_ui_is_english(true);
        fs::create_directories(home_ / ".codex");
        // ensure_program_dir creates the program folder that holds the desk/ stale record.
        ASSERT_TRUE(ensure_program_dir().ok());
    }
    // Putting the flag back to non-English keeps the English setting from leaking into later
    // tests.
    void TearDown() override { set_ui_is_english(false); }

    fs::path hooks() const { return home_ / ".codex/hooks.json"; }
    fs::path config() const { return home_ / ".codex/config.toml"; }
    fs::path stale() const { return home_ / ".perivo/desk/codex-stale.json"; }
    // A config.toml approving every key of `keys` (P stands for the hooks
    // file's path) with `hash`.
    std::string approving(std::initializer_list<const char*> keys, const std::string& hash) const {
        std::string text = "model = \"x\"\n";
        for (const char* key : keys) {
            // Each key is the hooks file's full path joined with a suffix such as ":stop:0:0", the
            // same form the stale record's keys take.
            text += "\n[hooks.state.\"" + hooks().string() + key + "\"]\ntrusted_hash = \"" + hash + "\"\n";
        }
        return text;
    }
    // The stale JSON is written with <P> so that its keys can embed the temporary hooks path.
    std::string with_path(const std::string& text) const { return replace_all(text, "<P>", hooks().string()); }

    ScopedEnv env_;
    TempDir home_;
};

// These are the five suffixes a Codex install writes; all five must be approved before no trust is
// needed.
const std::initializer_list<const char*> kAllKeys = {":post_tool_use:0:0", ":pre_tool_use:0:0", ":session_start:0:0",
                                                     ":stop:0:0", ":user_prompt_submit:0:0"};

TEST_F(CodexTrust, FilesGiveTheFlag) {
    const std::string one_entry = R"({"hooks":{"Stop":[{"hooks":[{"command":"h # perivo-desk"}]}]}})";
    struct Case {
        const char* name;
        std::optional<std::string> hooks, config, stale;
        bool needs;
    };
    // A config hash equal to the recorded stale hash does not count as approval. A stale record
    // holding a non-string or trailing data reads as empty. An approval at :stop:1:0 does not
    // cover :stop:0:0.
    const std::vector<Case> cases = {
        {"nothing installed", std::nullopt, std::nullopt, std::nullopt, false},
        {"hooks file not JSON", "{", std::nullopt, std::nullopt, false},
        {"only the user's hooks", R"({"hooks":{"Stop":[{"hooks":[{"command":"mine"}]}]}})", std::nullopt, std::nullopt,
         false},
        {"no approval yet", one_entry, std::nullopt, std::nullopt, true},
        {"approved", one_entry, approving({":stop:0:0"}, "h1"), std::nullopt, false},
        {"approval is the stale one", one_entry, approving({":stop:0:0"}, "h1"), R"({"<P>:stop:0:0":"h1"})", true},
        {"approved anew", one_entry, approving({":stop:0:0"}, "h2"), R"({"<P>:stop:0:0":"h1"})", false},
        {"stale map with a number is empty", one_entry, approving({":stop:0:0"}, "h1"),
         R"({"<P>:stop:0:0":"h1","other":5})", false},
        {"stale map with trailing data is empty", one_entry, approving({":stop:0:0"}, "h1"),
         R"({"<P>:stop:0:0":"h1"} x)", false},
        {"approval of another position", one_entry, approving({":stop:1:0"}, "h1"), std::nullopt, true},
    };
    // All three files are removed first so no row sees files left by the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(hooks());
        fs::remove(config());
        fs::remove(stale());
        if (c.hooks) write_text(hooks(), *c.hooks);
        if (c.config) write_text(config(), *c.config);
        if (c.stale) write_text(stale(), with_path(*c.stale));
        EXPECT_EQ(codex_needs_trust(), c.needs);
    }
}

TEST_F(CodexTrust, AFreshInstallWithoutApprovalsRecordsNothing) {
    ASSERT_TRUE(update_agent_hooks("codex", true, 1).ok());
    // With no earlier approvals at Perivo's positions, the record is written as an empty object.
    EXPECT_EQ(read_text(stale()), "{}");
    EXPECT_TRUE(codex_needs_trust());
    write_text(config(), approving(kAllKeys, "approved"));
    EXPECT_FALSE(codex_needs_trust());
}

TEST_F(CodexTrust, HashesAlreadyThereWhenWeWriteAreStale) {
    // The user's earlier hooks at our positions were approved before.
    write_text(config(), approving(kAllKeys, "old"));
    write_text(stale(), R"({"elsewhere":"kept"})");
    ASSERT_TRUE(update_agent_hooks("codex", true, 1).ok());
    EXPECT_TRUE(codex_needs_trust());
    const std::string recorded = read_text(stale());
    // The old hashes at all five keys are merged with the unrelated "elsewhere" entry, and the
    // keys come out in sorted order.
    EXPECT_EQ(recorded, with_path(R"({"<P>:post_tool_use:0:0":"old","<P>:pre_tool_use:0:0":"old",)"
                                  R"("<P>:session_start:0:0":"old","<P>:stop:0:0":"old",)"
                                  R"("<P>:user_prompt_submit:0:0":"old","elsewhere":"kept"})"));

    // Writing the same entries again finds nothing new.
    write_text(config(), approving(kAllKeys, "new"));
    // Rewriting identical entries records nothing, so the new hashes, which differ from "old",
    // count as approval.
    ASSERT_TRUE(update_agent_hooks("codex", true, 2).ok());
    EXPECT_EQ(read_text(stale()), recorded);
    EXPECT_FALSE(codex_needs_trust());
}

TEST_F(CodexTrust, AMovedEntryNeedsApprovalAgain) {
    ASSERT_TRUE(update_agent_hooks("codex", true, 1).ok());
    write_text(config(), approving(kAllKeys, "ok") + approving({":session_start:1:0"}, "users"));
    ASSERT_FALSE(codex_needs_trust());

    // The user adds a group of their own after ours; reinstalling puts ours
    // last, at index 1, where config.toml holds the user's approval.
    auto file = parse_json(read_text(hooks()));
    ASSERT_TRUE(file.ok());
    (*file)["hooks"]["SessionStart"].push_back(Json::parse(R"({"hooks":[{"type":"command","command":"echo hi"}]})"));
    write_text(hooks(), to_pretty(*file));
    // Reinstalling puts Perivo's group at index 1, so the user's "users" hash there is recorded as
    // stale and no longer counts.
    ASSERT_TRUE(update_agent_hooks("codex", true, 2).ok());
    EXPECT_NE(read_text(stale()).find(with_path(R"("<P>:session_start:1:0":"users")")), std::string::npos);
    EXPECT_TRUE(codex_needs_trust());

    // A new hash at that key is accepted as approval of Perivo's entry.
    write_text(config(), approving(kAllKeys, "ok") + approving({":session_start:1:0"}, "ours"));
    EXPECT_FALSE(codex_needs_trust());
}

TEST_F(CodexTrust, RemovalLeavesNothingToApproveAndKeepsTheRecord) {
    write_text(config(), approving(kAllKeys, "old"));
    ASSERT_TRUE(update_agent_hooks("codex", true, 1).ok());
    const std::string recorded = read_text(stale());
    // Removal leaves no Perivo entries to approve, and the stale record is left untouched.
    ASSERT_TRUE(update_agent_hooks("codex", false, 2).ok());
    EXPECT_FALSE(codex_needs_trust());
    EXPECT_EQ(read_text(stale()), recorded);
}

TEST_F(CodexTrust, AFailedChangeDoesNoBookkeeping) {
    write_text(config(), approving(kAllKeys, "old"));
    write_text(hooks(), "[]");
    // A hooks.json that is an array makes the update fail before any stale record is created.
    ASSERT_FALSE(update_agent_hooks("codex", true, 1).ok());
    EXPECT_FALSE(fs::exists(stale()));
}

// ~/.perivo made a symbolic link to a folder that holds a desk/ of its own:
// removing the Codex hooks still changes Codex's file, but the bookkeeping
// neither writes nor reads anything there.
TEST_F(CodexTrust, AProgramFolderThatIsALinkIsNeitherWrittenNorRead) {
    const fs::path elsewhere = home_ / "elsewhere";
    fs::create_directories(elsewhere / "desk");
    const std::string planted = R"({"<P>:stop:0:0":"h1"})";
    write_text(elsewhere / "desk/codex-stale.json", with_path(planted));
    fs::remove_all(home_ / ".perivo");
    fs::create_directory_symlink(elsewhere, home_ / ".perivo");
    write_text(config(), approving(kAllKeys, "old"));
    write_text(hooks(), R"({"hooks":{"Stop":[{"hooks":[{"command":"h # perivo-desk"}]}]}})");

    ASSERT_TRUE(update_agent_hooks("codex", false, 1).ok());
    EXPECT_EQ(read_text(hooks()), "{}\n");
    EXPECT_EQ(read_text(elsewhere / "desk/codex-stale.json"), with_path(planted));
    EXPECT_EQ(fs::directory_iterator(elsewhere / "desk")->path().filename(), "codex-stale.json");
    // stale_trust_path refuses a ~/.perivo that is a symlink, which is why desk/ holds only the
    // planted file.
    EXPECT_FALSE(stale_trust_path().ok());
    EXPECT_EQ(user_text(stale_trust_path().error()),
              (home_ / ".perivo").string() + " is a symbolic link, not a folder");
    // The planted record is not read either: its hash would make an
    // approval of ours look stale.
    write_text(hooks(), R"({"hooks":{"Stop":[{"hooks":[{"command":"h # perivo-desk"}]}]}})");
    write_text(config(), approving({":stop:0:0"}, "h1"));
    // The planted "h1" is not loaded, so the matching config approval is not treated as stale.
    EXPECT_TRUE(load_stale_trust().empty());
    EXPECT_FALSE(codex_needs_trust());
}

}  // namespace
}  // namespace perivo
