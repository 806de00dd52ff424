// Small pure functions that turn agent payloads into the short display texts
// of the session table and of held permission requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace perivo {

// The string under `key` when `value` is an object whose member is a string;
// empty in every other case. The empty text counts as "not given".
std::string json_str(const Json& value, std::string_view key);

// The member under `key`, whatever its type; none when `value` is not an
// object or lacks it.
const Json* json_member(const Json& value, std::string_view key);
// The same, with a null value standing for none.
const Json& json_member_or_null(const Json& value, std::string_view key);

// Collapses runs of Unicode white space to single spaces and trims; a result
// longer than `n` characters (code points, not bytes) keeps n-1 and gets "…".
std::string shorten_text(std::string_view text, std::size_t n);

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
