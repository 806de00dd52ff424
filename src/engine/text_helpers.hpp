// Small pure functions that turn agent payloads into the short display texts
// of the session table and of held permission requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace perivo {

// A run of ASCII digits as a number no greater than `max`; none when the
// text is empty, holds anything else or the value is greater.
std::optional<std::uint64_t> parse_decimal_digits(std::string_view digits, std::uint64_t max);

// The last normal component of a path, ignoring a trailing "/" and "."
// components; empty for "", "/" and a path ending in "..".
std::string file_name_text(std::string_view path);

// The short text of a tool call, as the panel shows it.
std::string tool_summary(std::string_view tool_name, const Json& tool_input);

// "42s" below a minute, "1m 05s" from one minute up.
std::string duration_text(std::uint64_t ms);

}  // namespace perivo
