// UTF-8 decoding that never fails: invalid input is repaired with U+FFFD, one
// replacement character for each maximal invalid subpart, so text from child
// processes and hook headers can always be shown and written as JSON.
#pragma once

#include <string>
#include <string_view>

namespace perivo {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedChar {
    char32_t code;       // kReplacementChar when the bytes were invalid
    std::size_t length;  // bytes consumed, at least 1
    bool valid;
};

// Decodes the character that starts at byte `pos` of `text` (pos < size).
DecodedChar decode_utf8_at(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);
// The byte offset of the first invalid sequence, or the text's size when
// there is none.
std::size_t first_invalid_utf8(std::string_view text);

// Where byte `offset` of `text` stands, as an editor shows it: line and
// column from 1, the column counted in characters. An offset at or past the
// end is the place just after the last character.
struct TextPlace {
    std::size_t line = 1;
    std::size_t column = 1;
};
TextPlace text_place(std::string_view text, std::size_t offset);

// The text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

void append_utf8(std::string& out, char32_t code);

// Text limits count characters (Unicode scalar values), never bytes. A
// maximal invalid subpart counts as one character, as utf8_lossy turns it
// into one.
//
// The byte length of the first `n` characters of `text`, or of all of it when
// it has no more: cutting there never splits a character.
std::size_t utf8_prefix_length(std::string_view text, std::size_t n);
// True when `text` has more than `n` characters; reads at most n+1 of them.
bool utf8_longer_than(std::string_view text, std::size_t n);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t code);

// Trims characters with the White_Space property from both ends.
std::string_view trim_unicode_white_space(std::string_view text);

// Collapses runs of Unicode white space to single spaces and trims; a result
// longer than `n` characters (code points, not bytes) keeps n-1 and gets "…".
std::string shorten_text(std::string_view text, std::size_t n);

}  // namespace perivo
