/*
 * Filters byte by byte against an ASCII allow-list, so every other byte, including each byte of a
 * multibyte UTF-8 character, is dropped.
 */
#include "integrations/sanitize.hpp"

namespace perivo {

std::string sanitize_token(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '/' || c == '.' || c == '_' || c == ':';
        if (keep) out.push_back(c);
    }
    return out;
}

}  // namespace perivo
