/*
 * Decodes UTF-8 one character at a time with decode_utf8_at, which every other function here
 * builds on to check, locate, repair, cut, trim and shorten text. An invalid sequence is never
 * skipped silently: its bytes up to the first bad one count as one character that reads as U+FFFD,
 * so all functions agree on where characters start.
 */
#include "base/utf8.hpp"

#include <algorithm>

namespace perivo {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// pos must be below text.size(). A valid character's length is need + 1; an invalid one's length
// is the bytes before the first bad one, and at least 1.
DecodedChar decode_utf8_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t need;
    char32_t code;
    // The allowed range of the second byte excludes overlong forms, surrogates
    // and values above U+10FFFF, as the well-formed sequences table requires.
    unsigned char lo = 0x80, hi = 0xBF;
    // For "\xE2\x82\xAC" the lead E2 gives need 2 and code 2, then 0x82 and 0xAC shift in:
    // (2<<12)|(2<<6)|0x2C = 0x20AC.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        code = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        code = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {kReplacementChar, 1, false};
    }

    std::size_t i = pos + 1;
    for (std::size_t k = 0; k < need; ++k, ++i) {
        // A sequence cut by the end of the text is invalid, and its length counts only the bytes
        // present: "\xE2\x82" at the end consumes two bytes.
        if (i >= text.size()) return {kReplacementChar, i - pos, false};
        const unsigned char b = byte(i);
        // Only the second byte gets the narrowed lo to hi range; the later bytes need only be
        // continuation bytes.
        const bool in_range = k == 0 ? (b >= lo && b <= hi) : is_continuation(b);
        if (!in_range) return {kReplacementChar, i - pos, false};
        code = (code << 6) | (b & 0x3F);
    }
    return {code, need + 1, true};
}

bool is_valid_utf8(std::string_view text) { return first_invalid_utf8(text) == text.size(); }

std::size_t first_invalid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // ASCII bytes skip the decoder; they are always valid and one byte long.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const DecodedChar c = decode_utf8_at(text, i);
        if (!c.valid) return i;
        i += c.length;
    }
    return text.size();
}

// Columns count characters, not bytes, and an invalid sequence counts as one column. An offset
// past the end is clamped to the text's size.
TextPlace text_place(std::string_view text, std::size_t offset) {
    TextPlace place;
    const std::size_t end = std::min(offset, text.size());
    for (std::size_t i = 0; i < end;) {
        if (text[i] == '\n') {
            ++place.line;
            place.column = 1;
            ++i;
            continue;
        }
        i += decode_utf8_at(text, i).length;
        ++place.column;
    }
    return place;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const DecodedChar c = decode_utf8_at(text, i);
        if (!c.valid) {
            append_utf8(out, kReplacementChar);
        } else {
            out.append(text.substr(i, c.length));
        }
        i += c.length;
    }
    return out;
}

// Returns the byte length of the first n characters: the whole size when the text has fewer than n
// characters, and 0 when n is 0.
std::size_t utf8_prefix_length(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t chars = 0; chars < n && i < text.size(); ++chars) {
        i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : decode_utf8_at(text, i).length;
    }
    return i;
}

bool utf8_longer_than(std::string_view text, std::size_t n) {
    // No character is shorter than a byte.
    if (text.size() <= n) return false;
    return utf8_prefix_length(text, n) < text.size();
}

// Picks one to four bytes by the code's range, so U+20AC, below 0x10000, gives E2 82 AC.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const DecodedChar c = decode_utf8_at(text, begin);
        // An invalid sequence decodes to U+FFFD, which is not white space, so trimming stops
        // there.
        if (!is_unicode_white_space(c.code)) break;
        begin += c.length;
    }
    // Scan forward to find where the trailing white space starts, since UTF-8
    // cannot be decoded backwards without re-synchronising.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        const DecodedChar c = decode_utf8_at(text, i);
        i += c.length;
        // end moves past each character that is not white space, which leaves out the trailing
        // run; text that is all white space gives an empty view.
        if (!is_unicode_white_space(c.code)) end = i;
    }
    return text.substr(begin, end - begin);
}

// Collapses each run of white space into one space and drops leading and trailing runs. It keeps
// at most n characters, and when the text is cut, the last of them is an ellipsis.
std::string shorten_text(std::string_view text, std::size_t n) {
    std::string collapsed;
    collapsed.reserve(text.size());
    std::size_t chars = 0;
    bool pending_space = false;
    for (std::size_t i = 0; i < text.size();) {
        const DecodedChar c = decode_utf8_at(text, i);
        if (is_unicode_white_space(c.code)) {
            pending_space = !collapsed.empty();
        } else {
            if (pending_space) {
                collapsed.push_back(' ');
                ++chars;
                pending_space = false;
            }
            if (c.valid) {
                collapsed.append(text.substr(i, c.length));
            } else {
                append_utf8(collapsed, kReplacementChar);
            }
            // One character past the limit decides the cut; reading on would
            // make a 16 MiB prompt cost its whole length under the store lock.
            if (++chars > n) break;
        }
        i += c.length;
    }
    // With n = 5 and "abcdefg", the first loop stops after six characters, "abcdef"; the second
    // keeps four, "abcd", and the ellipsis makes five.
    if (chars <= n) return collapsed;

    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < collapsed.size() && kept + 1 < n; ++kept) {
        const std::size_t len = decode_utf8_at(collapsed, i).length;
        out.append(collapsed, i, len);
        i += len;
    }
    // With n = 0, any text yields the empty string, because no character is kept and no ellipsis
    // is added.
    if (n > 0) out += "\u2026";
    return out;
}

}  // namespace perivo
