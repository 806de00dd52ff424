// The UI language: the process-wide flag that picks the English or Korean half
// of every native text, and how it is resolved from the setting and the
// system's preferred languages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace perivo {

// English when set, Korean when clear. Starts clear; set during setup before
// any text is built and again by the language menu items.
bool ui_is_english();
void set_ui_is_english(bool english);

// Picks one half of a bilingual text by the current flag.
std::string_view localized(std::string_view english, std::string_view korean);

// The system's preferred languages, most preferred first, as tags ("ko-KR"):
// the first non-empty of LANGUAGE (a colon-separated list), LC_ALL,
// LC_MESSAGES and LANG. Read from the environment alone: no process is
// started to learn them, so it costs nothing on the main thread.
std::vector<std::string> system_languages();

// "ko" or "en": an explicit "ko"/"en" setting wins; otherwise the first of the
// system's languages decides (Korean when it starts with "ko").
std::string resolve_ui_language(std::string_view setting, const std::vector<std::string>& languages);

}  // namespace perivo
