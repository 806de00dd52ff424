#include <gtest/gtest.h>

#include "shell/tray_menu.hpp"
#include "base/ui_language.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

const char* const kKoreanFirst = "(\n    \"ko-KR\",\n    \"en-US\"\n)\n";
const char* const kEnglishFirst = "(\n    \"en-GB\",\n    \"ko-KR\"\n)\n";

TEST(ResolveUiLanguage, SettingWinsThenFirstSystemEntry) {
    struct Case {
        const char* setting;
        std::string system;
        const char* expected;
    };
    const Case cases[] = {
        {"system", kKoreanFirst, "ko"},
        {"system", kEnglishFirst, "en"},
        {"system", "", "en"},
        {"system", "(\n)\n", "en"},
        {"ko", "(\n    \"en-US\"\n)", "ko"},
        {"en", kKoreanFirst, "en"},
        {"system", "(\n    \"KO-KR\"\n)", "en"},
        {"KO", kKoreanFirst, "ko"},  // anything but "ko"/"en" defers to the system
        {"system", "ko", "ko"},
        {"system", "\xE3\x80\x80ko-KR, en", "ko"},  // Unicode white space is trimmed
        {"system", "(\"\", \"ko\")", "ko"},         // empty pieces are skipped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_ui_language(c.setting, c.system), c.expected) << c.setting << " / " << c.system;
    }
}

TEST(UiIsEnglish, PicksTheMatchingHalf) {
    EXPECT_FALSE(ui_is_english());  // Korean until setup says otherwise
    EXPECT_EQ(localized("Done", "완료"), "완료");
    set_ui_is_english(true);
    EXPECT_EQ(localized("Done", "완료"), "Done");
    set_ui_is_english(false);
}

TEST(SystemLanguages, LocaleEnvironmentStandsInForTheDefaultsCommand) {
    struct Case {
        const char* language;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* expected;  // resolved with the setting "system"
    };
    const Case cases[] = {
        {"", "", "", "ko_KR.UTF-8", "ko"},
        {"", "", "", "en_US.UTF-8", "en"},
        {"ko:en", "", "", "en_US.UTF-8", "ko"},
        {"en_GB:ko", "", "", "ko_KR.UTF-8", "en"},
        {"", "C", "", "ko_KR.UTF-8", "en"},
        {"", "", "ko_KR.UTF-8", "en_US.UTF-8", "ko"},
        {"", "", "", "", "en"},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("LANGUAGE", c.language);
        env.set("LC_ALL", c.lc_all);
        env.set("LC_MESSAGES", c.lc_messages);
        env.set("LANG", c.lang);
        EXPECT_EQ(resolve_ui_language("system", system_languages_from_environment()), c.expected)
            << c.language << "|" << c.lc_all << "|" << c.lc_messages << "|" << c.lang;
    }
    ScopedEnv env;
    env.set("LANGUAGE", "ko_KR.UTF-8:en");
    EXPECT_EQ(system_languages_from_environment(), "(\n    \"ko-KR\",\n    \"en\"\n)\n");
}

class SystemLanguageCommand : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("PATH", bin_.path().string() + ":/usr/bin:/bin");
        env_.set("LANGUAGE", "");
        env_.set("LC_ALL", "");
        env_.set("LC_MESSAGES", "");
        env_.set("LANG", "ko_KR.UTF-8");
    }
    ScopedEnv env_;
    TempDir bin_;
};

TEST_F(SystemLanguageCommand, UsesTheCommandsOutputWhenItSucceeds) {
    testing::write_script(bin_ / "defaults",
                          "[ \"$*\" = 'read -g AppleLanguages' ] || exit 9\nprintf '(\\n    \"en-US\"\\n)\\n'\n");
    EXPECT_EQ(read_system_languages(), "(\n    \"en-US\"\n)\n");
}

TEST_F(SystemLanguageCommand, FailingCommandGivesNothing) {
    testing::write_script(bin_ / "defaults", "echo '(\"ko\")'; exit 1\n");
    EXPECT_EQ(read_system_languages(), "");
}

TEST_F(SystemLanguageCommand, MissingCommandFallsBackToTheLocale) {
    env_.set("PATH", bin_.path().string());
    EXPECT_EQ(resolve_ui_language("system", read_system_languages()), "ko");
}

}  // namespace
}  // namespace perivo

namespace perivo {
namespace {

TEST_F(SystemLanguageCommand, AskedOnlyWhenTheSettingDefersToIt) {
    const auto calls = bin_ / "calls";
    testing::write_script(bin_ / "defaults",
                          "echo called >> '" + calls.string() + "'\nprintf '(\\n    \"ko-KR\"\\n)\\n'\n");
    EXPECT_TRUE(english_for_setting("en"));
    EXPECT_FALSE(english_for_setting("ko"));
    EXPECT_FALSE(std::filesystem::exists(calls));
    EXPECT_FALSE(english_for_setting("system"));
    EXPECT_EQ(testing::read_text(calls), "called\n");
}

}  // namespace
}  // namespace perivo
