// The operating system's own wording of an error number, as users see it in
// every failure text that passes a system error on.
#pragma once

#include <cstring>
#include <string>
#include <system_error>

namespace perivo {

// "No such file or directory (os error 2)".
inline std::string os_error_text(int errnum) {
    return std::generic_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace perivo
