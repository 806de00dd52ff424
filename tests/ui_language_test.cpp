/*
 * Tests how the UI language is chosen: a stored setting of "ko" or "en" wins, and anything else
 * falls back to the first system language. A system language starting with "ko" gives Korean; any
 * other, or none, gives English. System languages come from the locale environment variables, read
 * in precedence order.
 */
#include <gtest/gtest.h>

#include "app/tray_menu.hpp"
#include "base/ui_language.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(ResolveUiLanguage, SettingWinsThenFirstSystemLanguage) {
    using Languages = std::vector<std::string>;
    const Languages korean_first = {"ko-KR", "en-US"};
    const Languages english_first = {"en-GB", "ko-KR"};
    struct Case {
        const char* setting;
        Languages system;
        const char* expected;
    };
    // Matching is case-sensitive. "KO-KR" yields English, while the setting "KO" is not an exact
    // "ko" and so defers to the Korean-first system list.
    const Case cases[] = {
        {"system", korean_first, "ko"},
        {"system", english_first, "en"},
        {"system", {}, "en"},
        {"ko", {"en-US"}, "ko"},
        {"en", korean_first, "en"},
        {"system", {"KO-KR"}, "en"},
        {"KO", korean_first, "ko"},  // anything but "ko"/"en" defers to the system
        {"system", {"ko"}, "ko"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_ui_language(c.setting, c.system), c.expected) << c.setting;
    }
}

TEST(UiIsEnglish, PicksTheMatchingHalf) {
    EXPECT_FALSE(ui_is_english());  // Korean until setup says otherwise
    EXPECT_EQ(localized("Done", "완료"), "완료");
    set_ui_is_english(true);
    EXPECT_EQ(localized("Done", "완료"), "Done");
    set_ui_is_english(false);
}

TEST(SystemLanguages, FirstLocaleVariableSetDecides) {
    struct Case {
        const char* language;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* expected;  // resolved with the setting "system"
    };
    // LANGUAGE outranks LC_ALL, then LC_MESSAGES, then LANG. An LC_ALL of "C" decides English even
    // with LANG set to Korean.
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
        EXPECT_EQ(resolve_ui_language("system", system_languages()), c.expected)
            << c.language << "|" << c.lc_all << "|" << c.lc_messages << "|" << c.lang;
    }
    ScopedEnv env;
    env.set("LANGUAGE", "ko_KR.UTF-8:en");
    // Each colon-separated entry loses its codeset and turns "_" into "-", so "ko_KR.UTF-8"
    // becomes "ko-KR".
    EXPECT_EQ(system_languages(), (std::vector<std::string>{"ko-KR", "en"}));
}

// The PATH is set with the temporary directory first, so a script there shadows any system command
// of the same name. Only LANG is left set, to Korean.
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

}  // namespace
}  // namespace perivo

namespace perivo {
namespace {

// No process is started to learn the language (a macOS command there, none
// here): a "defaults" first on PATH is never run, whatever the setting.
TEST_F(SystemLanguageCommand, NoProcessIsStartedForAnySetting) {
    // The script appends to this file when run, so the file's absence proves no command was
    // started.
    const auto calls = bin_ / "calls";
    testing::write_script(bin_ / "defaults",
                          "echo called >> '" + calls.string() + "'\nprintf '(\\n    \"en-US\"\\n)\\n'\n");
    EXPECT_TRUE(english_for_setting("en"));
    EXPECT_FALSE(english_for_setting("ko"));
    EXPECT_FALSE(english_for_setting("system"));  // LANG=ko_KR.UTF-8
    EXPECT_FALSE(std::filesystem::exists(calls));
}

}  // namespace
}  // namespace perivo
