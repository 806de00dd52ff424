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
        {"a\xFF" "b", "a" + R + "b"},
        {"\xC3", R},                          // cut short at the end
        {"\xE2\x82" "x", R + "x"},            // truncated three-byte sequence is one subpart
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
