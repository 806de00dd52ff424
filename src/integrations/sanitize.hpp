// Narrows a text that came from outside (hook headers, agy event names) to
// characters that are inert in a shell command line or a script.
#pragma once

#include <string>
#include <string_view>

namespace perivo {

// Keeps only ASCII letters, ASCII digits and "-", "/", ".", "_" and ":".
std::string sanitize_token(std::string_view text);

}  // namespace perivo
