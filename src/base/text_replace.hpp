// Filling texts: the placeholders of a message ("{}") and the fields of a
// template ("@PORT@"). A value put in is never scanned again, so a path or
// an error text that itself holds "{}" or "@PORT@" comes out as it is.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace perivo {

// `text` with every occurrence of `from` (not empty) replaced by `to`, left to
// right.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// `pattern` with its "{}" filled by `values` in order. A "{}" without a value
// stays as it is; a value without a "{}" is left out.
std::string fill_placeholders(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace perivo
