// Errors are made by kind and keep the system's number; their words are
// English until they reach the user, who reads them in the UI language of
// the moment they are shown.
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <type_traits>

#include "base/result.hpp"
#include "support/session_helpers.hpp"

namespace perivo {
namespace {

using testing::LanguageScope;

// A text never turns into an error by itself, neither directly nor as a failure.
static_assert(!std::is_convertible_v<std::string, Error>);
static_assert(!std::is_convertible_v<const char*, Error>);
static_assert(!std::is_constructible_v<Status, Failure<std::string>>);
static_assert(!std::is_constructible_v<Result<int, Error>, Failure<const char*>>);

TEST(Error, WordsInEachLanguage) {
    const std::string no_entry = "No such file or directory (os error 2)";
    struct Case {
        const char* name;
        Error error;
        std::string english;
        std::string korean;
    };
    const Case cases[] = {
        {"two-language words", Error::failed("Unknown agent", "알 수 없는 에이전트예요"), "Unknown agent",
         "알 수 없는 에이전트예요"},
        {"one text", Error::invalid("missing field `kind`"), "missing field `kind`", "missing field `kind`"},
        {"by kind", Error::too_large(), "the file is too large", "파일이 너무 커요"},
        {"timed out", Error::timed_out(), "timed out", "시간이 초과됐어요"},
        {"system number", Error::from_errno(ENOENT), no_entry, no_entry},
        {"context around the system's words",
         Error::failed_errno(ENOENT).with_context("Couldn't run cmux", "cmux 를 실행하지 못했어요"),
         "Couldn't run cmux: " + no_entry, "cmux 를 실행하지 못했어요: " + no_entry},
        {"context around words by kind", Error::not_regular().with_context("settings.json", "settings.json"),
         "settings.json: not a regular file", "settings.json: 일반 파일이 아니에요"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            LanguageScope korean(false);
            EXPECT_EQ(user_text(c.error), c.korean);
            // Logs and tests read English whatever the UI shows.
            EXPECT_EQ(c.error.text(), c.english);
        }
        LanguageScope english(true);
        EXPECT_EQ(user_text(c.error), c.english);
    }
}

TEST(Error, IsShownInTheLanguageOfTheMomentItIsShown) {
    LanguageScope korean(false);
    const Error error = Error::failed("Session not found", "세션을 찾을 수 없어요");
    LanguageScope english(true);
    EXPECT_EQ(user_text(error), "Session not found");
}

TEST(Error, KeepsTheSystemsNumberAndTellsMissingFromTheRest) {
    struct Case {
        Error error;
        Error::Kind kind;
        int errnum;
    };
    const Case cases[] = {
        {Error::from_errno(ENOENT), Error::Kind::Missing, ENOENT},
        {Error::from_errno(EACCES), Error::Kind::System, EACCES},
        {Error::from_errno(EADDRINUSE).with_context("port 1", "포트 1"), Error::Kind::System, EADDRINUSE},
        {Error::failed_errno(ENOENT), Error::Kind::Failed, ENOENT},
        {Error::invalid(EILSEQ), Error::Kind::Invalid, EILSEQ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.text());
        EXPECT_EQ(c.error.kind, c.kind);
        EXPECT_EQ(c.error.errnum, c.errnum);
    }
}

}  // namespace
}  // namespace perivo
