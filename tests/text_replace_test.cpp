/*
 * Tests replace_all and fill_placeholders with named table cases, so a failure names its case. The
 * rule both share is that inserted text is never scanned again: a value holding the searched text
 * or a placeholder stays literal in the output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text_replace.hpp"

namespace perivo {
namespace {

// In "@X@X@" the match at 0 becomes "@" and scanning resumes after it at "X@", so the result "@X@"
// is not matched again; an empty search text leaves the text unchanged.
TEST(ReplaceAll, EveryOccurrenceAndNeverWhatWasPutIn) {
    struct Case {
        const char* name;
        std::string text, from, to, out;
    };
    const Case cases[] = {
        {"none", "plain", "@X@", "1", "plain"},
        {"every one", "@X@-@X@@X@", "@X@", "1", "1-11"},
        {"whole text", "{}", "{}", "/home/a", "/home/a"},
        {"value holds the field", "@X@ @X@", "@X@", "@X@@X@", "@X@@X@ @X@@X@"},
        {"value holds a part of the field", "@X@X@", "@X@", "@", "@X@"},
        {"shorter and longer", "<a><b>", "<", "\\u003c", "\\u003ca>\\u003cb>"},
        {"to nothing", "a--b--", "--", "", "ab"},
        {"empty text", "", "{}", "x", ""},
        {"nothing to find", "abc", "", "x", "abc"},
        {"multi-byte", "\xE2\x80\xA8|\xE2\x80\xA8", "\xE2\x80\xA8", "\\u2028", "\\u2028|\\u2028"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replace_all(c.text, c.from, c.to), c.out) << c.name;
    }
}

// Placeholders are filled left to right; those without a value stay "{}", extra values are
// ignored, and a "{" not followed by "}" is kept as is.
TEST(FillPlaceholders, InOrderAndNeverWhatWasPutIn) {
    struct Case {
        const char* name;
        std::string pattern;
        std::vector<std::string> values;
        std::string out;
    };
    const Case cases[] = {
        {"in order", "Can't open port {}: {}", {"47321", "in use"}, "Can't open port 47321: in use"},
        {"value holds a placeholder", "{} and {}", {"/tmp/{}", "b"}, "/tmp/{} and b"},
        {"more placeholders than values", "{} {} {}", {"a"}, "a {} {}"},
        {"more values than placeholders", "only {}", {"a", "b"}, "only a"},
        {"no placeholder", "plain", {"a"}, "plain"},
        {"adjacent", "{}{}", {"a", "b"}, "ab"},
        {"an open brace alone", "{ {}}", {"a"}, "{ a}"},
        {"Korean around", "{} 의 최상위가 객체가 아니에요", {"/a"}, "/a 의 최상위가 객체가 아니에요"},
    };
    for (const Case& c : cases) {
        // Gives the i-th value, or an empty view past the end.
        const auto v = [&](std::size_t i) { return i < c.values.size() ? std::string_view(c.values[i]) : ""; };
        // fill_placeholders takes a braced list, so each branch passes exactly as many values as
        // the case holds; every case here has one or two.
        const std::string out = c.values.size() == 1   ? fill_placeholders(c.pattern, {v(0)})
                                : c.values.size() == 2 ? fill_placeholders(c.pattern, {v(0), v(1)})
                                                       : fill_placeholders(c.pattern, {});
        EXPECT_EQ(out, c.out) << c.name;
    }
}

}  // namespace
}  // namespace perivo
