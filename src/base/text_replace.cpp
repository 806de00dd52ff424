/*
 * Fills texts by scanning the pattern once from left to right and appending pieces to a new
 * string, so a value put in is never searched again.
 */
#include "base/text_replace.hpp"

namespace perivo {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    // Each search resumes at done, past the last match, so matches never overlap: "aa" in "aaa" is
    // replaced once and the final "a" is kept.
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, done)) {
        out.append(text, done, at - done);
        out.append(to);
        done = at + from.size();
    }
    out.append(text, done);
    return out;
}

std::string fill_placeholders(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(pattern.size());
    std::size_t done = 0;
    for (const std::string_view value : values) {
        const std::size_t at = pattern.find("{}", done);
        if (at == std::string_view::npos) break;
        out.append(pattern, done, at - done);
        out.append(value);
        done = at + 2;
    }
    out.append(pattern, done);
    return out;
}

}  // namespace perivo
