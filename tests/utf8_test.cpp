#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace perivo {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80"},  // Korean stays whole
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xC3", R},  // cut short at the end
        {"\xE2\x82"
         "x",
         R + "x"},                            // truncated three-byte sequence is one subpart
        {"\xC0\x80", R + R},                  // overlong lead bytes are never valid
        {"\xED\xA0\x80", R + R + R},          // a surrogate: the lead's second byte is out of range
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {R, R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(TrimUnicodeWhiteSpace, TrimsBothEnds) {
    EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80 \t ko-KR\xC2\xA0\n"), "ko-KR");
    EXPECT_EQ(trim_unicode_white_space(" \xE2\x80\x83 "), "");
    EXPECT_EQ(trim_unicode_white_space("a b"), "a b");
}

}  // namespace
}  // namespace perivo

namespace perivo {
namespace {

TEST(Utf8Limits, CountCharactersNotBytes) {
    struct Case {
        std::string text;
        std::size_t n;
        std::size_t prefix;  // bytes of the first n characters
        bool longer;
    };
    const std::string han = "\xED\x95\x9C";        // 3 bytes, one character
    const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes, one character
    const Case cases[] = {
        {"", 0, 0, false},
        {"abc", 0, 0, true},
        {"abc", 3, 3, false},
        {"abc", 2, 2, true},
        {han + han, 1, 3, true},
        {han + han, 2, 6, false},
        {smile + "x", 1, 4, true},
        {"a\xFF"
         "b",
         2, 2, true},  // one invalid byte is one character
        {"\xE2\x82"
         "x",
         1, 2, true},  // a cut-short sequence too
        {han, 2, 3, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_prefix_length(c.text, c.n), c.prefix) << c.text << " " << c.n;
        EXPECT_EQ(utf8_longer_than(c.text, c.n), c.longer) << c.text << " " << c.n;
    }
}

}  // namespace
}  // namespace perivo
