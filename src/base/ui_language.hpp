// The UI language: the process-wide flag that picks the English or Korean half
// of every native text, and how it is resolved from the setting and the
// system's preferred languages.
#pragma once

#include <string>
#include <string_view>

namespace perivo {

// English when set, Korean when clear. Starts clear; set during setup before
// any text is built and again by the language menu items.
bool ui_is_english();
void set_ui_is_english(bool english);

// Picks one half of a bilingual text by the current flag.
std::string_view localized(std::string_view english, std::string_view korean);

// The system's preferred languages as "defaults read -g AppleLanguages" prints
// them. Where that command cannot be started (this is not macOS), the first
// non-empty of LANGUAGE, LC_ALL, LC_MESSAGES and LANG is rendered in the same
// form. Empty on any other failure. Blocks for at most about 2 seconds.
std::string read_system_languages();

// The same list built from the locale environment alone.
std::string system_languages_from_environment();

// "ko" or "en": an explicit "ko"/"en" setting wins; otherwise the first entry
// of the system list decides (Korean when it starts with "ko").
std::string resolve_ui_language(std::string_view setting, std::string_view system_output);

}  // namespace perivo
