/*
 * Turns an Error into words: its own message when it has one, otherwise the system's text for its
 * error number or a fixed phrase for its kind, in English or Korean. with_context puts a prefix
 * before the wording in both languages, and user_text picks one language from the UI setting.
 */
#include "base/error.hpp"

#include <cerrno>

#include "base/os_error.hpp"
#include "base/ui_language.hpp"

namespace perivo {

namespace {

// The words of an error without a message, in one language.
std::string kind_text(const Error& error, bool english) {
    // An error number wins over the kind, so failed_errno(EACCES) reads as the system's words
    // rather than "failed".
    if (error.errnum != 0) return os_error_text(error.errnum);
    auto pick = [english](const char* en, const char* ko) { return std::string(english ? en : ko); };
    switch (error.kind) {
        case Error::Kind::NotRegular:
            return pick("not a regular file", "일반 파일이 아니에요");
        case Error::Kind::TooLarge:
            return pick("the file is too large", "파일이 너무 커요");
        case Error::Kind::TimedOut:
            return pick("timed out", "시간이 초과됐어요");
        case Error::Kind::Missing:
            // Missing without a number still reads like ENOENT's system text.
            return os_error_text(ENOENT);
        case Error::Kind::Invalid:
            return pick("invalid input", "잘못된 입력이에요");
        case Error::Kind::Failed:
        case Error::Kind::System:
            break;
    }
    return pick("failed", "실패했어요");
}

}  // namespace

Error Error::from_errno(int err) { return Error(err == ENOENT ? Kind::Missing : Kind::System, err); }

std::string Error::text() const { return message.empty() ? kind_text(*this, true) : message; }

std::string Error::korean_text() const {
    if (!korean.empty()) return korean;
    // An empty korean means the message reads the same in both languages, so message is used.
    return message.empty() ? kind_text(*this, false) : message;
}

Error Error::with_context(const std::string& english, const std::string& korean_context) const {
    Error out = *this;
    // text() is read from this error, not from out, so a second call wraps once: context "reading"
    // on a Missing error gives "reading: " plus ENOENT's text.
    out.message = english + ": " + text();
    out.korean = korean_context + ": " + korean_text();
    return out;
}

std::string user_text(const Error& error) { return ui_is_english() ? error.text() : error.korean_text(); }

}  // namespace perivo
