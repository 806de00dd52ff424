// Error: why something could not be done, as a value. It carries a kind a
// caller can act on, the system's error number where the system reported one,
// and words for people. Errors are made by kind through the named makers
// below, never silently from a text. `text()` is the English wording (logs,
// tests); `user_text()` picks the UI language where a text reaches the user.
#pragma once

#include <ostream>
#include <string>
#include <utility>

namespace perivo {

struct Error {
    enum class Kind {
        Failed,      // anything else; `message` says what
        Missing,     // nothing at the path (ENOENT)
        NotRegular,  // a folder, a FIFO, a device, or a link where none may be
        TooLarge,    // longer than the caller's cap
        System,      // the system refused; `errnum` says why
        TimedOut,    // a deadline passed first
        Invalid,     // input that does not parse or is not allowed
    };

    Kind kind = Kind::Failed;
    int errnum = 0;       // the system's error number, 0 when it reported none
    std::string message;  // English; may be empty: text() then words the kind and errnum
    std::string korean;   // the same in Korean; empty when `message` reads the same in both

    Error() = default;

private:
    Error(Kind k, int err, std::string english = {}, std::string korean_words = {})
        : kind(k), errnum(err), message(std::move(english)), korean(std::move(korean_words)) {}

public:
    // What went wrong, in words only. The one-text forms are for words that
    // read the same in both languages (internal texts, names, parser words).
    static Error failed(std::string text) { return Error(Kind::Failed, 0, std::move(text)); }
    static Error failed(std::string english, std::string korean) {
        return Error(Kind::Failed, 0, std::move(english), std::move(korean));
    }
    // Input that does not parse or is not allowed.
    static Error invalid(std::string text) { return Error(Kind::Invalid, 0, std::move(text)); }
    static Error invalid(std::string english, std::string korean) {
        return Error(Kind::Invalid, 0, std::move(english), std::move(korean));
    }
    static Error invalid(int err) { return Error(Kind::Invalid, err); }
    // The failure of a system call: Missing for ENOENT, System otherwise.
    static Error from_errno(int err);
    // The same, told in a sentence of its own that quotes the system's words
    // (text()/korean_text() of from_errno(err)); the number is kept.
    static Error from_errno(int err, std::string english, std::string korean) {
        Error out = from_errno(err);
        out.message = std::move(english);
        out.korean = std::move(korean);
        return out;
    }
    // A step that failed with the system's `err`, of no more specific kind
    // (a program that could not be started, say).
    static Error failed_errno(int err) { return Error(Kind::Failed, err); }
    static Error missing() { return Error(Kind::Missing, 0); }
    static Error not_regular(int err = 0) { return Error(Kind::NotRegular, err); }
    static Error too_large() { return Error(Kind::TooLarge, 0); }
    static Error timed_out() { return Error(Kind::TimedOut, 0); }

    // English: `message`, or when there is none the system's own wording
    // ("No such file or directory (os error 2)") or a plain description of the kind.
    std::string text() const;
    // The same in Korean.
    std::string korean_text() const;

    // The same error told with `context` in front: "context: text", in each language.
    Error with_context(const std::string& english, const std::string& korean) const;
    Error with_context(const std::string& context) const { return with_context(context, context); }
};

// The error's words in the UI language: what a page, a tray notification or
// an answer the panel shows gets.
std::string user_text(const Error& error);

// For logs and test messages: the English text.
inline std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text(); }

}  // namespace perivo
