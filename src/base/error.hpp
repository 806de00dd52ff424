// Error: why something could not be done, as a value. It carries a kind a
// caller can act on, the system's error number where the system reported one,
// and a text for people (in the UI language where it reaches the user).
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
    std::string message;  // may be empty: text() then words the kind and errnum

    Error() = default;
    // A failure told in words only, the common case.
    Error(std::string text) : message(std::move(text)) {}
    Error(const char* text) : message(text) {}
    Error(Kind k, int err = 0, std::string text = {}) : kind(k), errnum(err), message(std::move(text)) {}

    // The failure of a system call: Missing for ENOENT, System otherwise.
    static Error from_errno(int err);
    static Error timed_out() { return Error(Kind::TimedOut); }

    // `message`, or when there is none the system's own wording ("No such file
    // or directory (os error 2)") or a plain description of the kind.
    std::string text() const;

    // The same error told with `context` in front: "context: text".
    Error with_context(const std::string& context) const;
};

// For logs and test messages: the text.
inline std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text(); }

}  // namespace perivo
