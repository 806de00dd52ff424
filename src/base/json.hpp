// The JSON reader and writers every part of the program uses.
//
// All outside input (hook bodies, permission requests, settings files,
// transcripts) goes through `parse_json`: strict, depth-limited and never
// throwing. The writers never throw either; invalid UTF-8 inside a string is
// replaced rather than aborting the whole document.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace perivo {

// Free JSON values: objects keep their keys sorted (agents' files, hook output).
using Json = nlohmann::json;
// The program's own records, written in their field order.
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::size_t kJsonMaxDepth = 128;

// Parses exactly one JSON value. Only space, tab, line feed and carriage
// return may surround it; a byte-order mark, trailing data or nesting deeper
// than kJsonMaxDepth is an error. The error is a short English description.
Result<Json, Error> parse_json(std::string_view text);

// As parse_json, except that a \u escape of a UTF-16 surrogate that is not
// half of a pair reads as U+FFFD: what a JavaScript string cut inside a
// character (an emoji) serialises to. For the agents' hook events, which are
// not to be lost for one cut character; files are read with parse_json, so
// that no rewrite ever changes a user's text.
Result<Json, Error> parse_json_replacing_lone_surrogates(std::string_view text);

// Compact form: no spaces, no final newline.
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

// Two-space indentation and a final newline.
std::string to_pretty(const Json& value);
std::string to_pretty(const OrderedJson& value);

// The string under `key` when `value` is an object whose member is a string;
// empty in every other case. The empty text counts as "not given".
std::string json_str(const Json& value, std::string_view key);

// The member under `key`, whatever its type; none when `value` is not an
// object or lacks it.
const Json* json_member(const Json& value, std::string_view key);
// The same, with a null value standing for none.
const Json& json_member_or_null(const Json& value, std::string_view key);

}  // namespace perivo
