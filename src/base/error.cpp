#include "base/error.hpp"

#include <cerrno>

#include "base/os_error.hpp"
#include "base/ui_language.hpp"

namespace perivo {

Error Error::from_errno(int err) { return Error(err == ENOENT ? Kind::Missing : Kind::System, err); }

std::string Error::text() const {
    if (!message.empty()) return message;
    if (errnum != 0) return os_error_text(errnum);
    switch (kind) {
        case Kind::NotRegular:
            return std::string(localized("not a regular file", "일반 파일이 아니에요"));
        case Kind::TooLarge:
            return std::string(localized("the file is too large", "파일이 너무 커요"));
        case Kind::TimedOut:
            return std::string(localized("timed out", "시간이 초과됐어요"));
        case Kind::Missing:
            return os_error_text(ENOENT);
        case Kind::Invalid:
            return std::string(localized("invalid input", "잘못된 입력이에요"));
        case Kind::Failed:
        case Kind::System:
            break;
    }
    return std::string(localized("failed", "실패했어요"));
}

Error Error::with_context(const std::string& context) const {
    Error out = *this;
    out.message = context + ": " + text();
    return out;
}

}  // namespace perivo
