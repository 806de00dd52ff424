/*
 * Keeps the UI language in one relaxed atomic flag that any thread may read or set. It also
 * derives preferred language tags from the locale environment variables, which resolve_ui_language
 * then turns into "ko" or "en".
 */
#include "base/ui_language.hpp"

#include <atomic>
#include <cstdlib>
#include <vector>


namespace perivo {

namespace {

std::atomic<bool> g_ui_is_english{false};

std::vector<std::string_view> split_any(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Letting i reach text.size() closes the last piece, so "a::b" gives "a", "" and "b", and the
    // empty text gives one empty piece.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

// "ko_KR.UTF-8@euro" -> "ko-KR"; letters, digits and "-" only.
std::string language_tag(std::string_view locale) {
    // Cutting at the first '.' or '@' drops the codeset and modifier, so "C.UTF-8" becomes "C".
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::string tag;
    for (char c : locale) {
        if (c == '_') {
            tag.push_back('-');
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            tag.push_back(c);
        }
    }
    return tag;
}

}  // namespace

bool ui_is_english() { return g_ui_is_english.load(std::memory_order_relaxed); }

void set_ui_is_english(bool english) { g_ui_is_english.store(english, std::memory_order_relaxed); }

std::string_view localized(std::string_view english, std::string_view korean) {
    return ui_is_english() ? english : korean;
}

std::vector<std::string> system_languages() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An unset or empty variable falls through to the next one; the first non-empty one is
        // returned even when none of its entries yields a tag.
        if (value == nullptr || *value == '\0') continue;
        std::vector<std::string> tags;
        // LANGUAGE is a colon-separated priority list; the others hold one locale.
        for (std::string_view entry : split_any(value, ":")) {
            std::string tag = language_tag(entry);
            if (!tag.empty()) tags.push_back(std::move(tag));
        }
        return tags;
    }
    return {};
}

std::string resolve_ui_language(std::string_view setting, const std::vector<std::string>& languages) {
    if (setting == "ko") return "ko";
    if (setting == "en") return "en";
    // Any setting other than exactly "ko" or "en" defers to the first system tag: "ko-KR" gives
    // "ko", and an empty list gives "en".
    return !languages.empty() && languages.front().starts_with("ko") ? "ko" : "en";
}

}  // namespace perivo
