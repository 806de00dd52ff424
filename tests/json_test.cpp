#include <gtest/gtest.h>

#include <optional>

#include "base/json.hpp"

namespace perivo {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    return text + std::string(depth, '}');
}

TEST(ParseJson, NestingLimitIs128Levels) {
    EXPECT_TRUE(parse_json(nested_arrays(128)).ok());
    EXPECT_FALSE(parse_json(nested_arrays(129)).ok());
    EXPECT_TRUE(parse_json(nested_objects(128)).ok());
    EXPECT_FALSE(parse_json(nested_objects(129)).ok());
    // Depth is about open containers at once, not how many there are.
    std::string wide = "[";
    for (int i = 0; i < 1000; ++i) wide += nested_arrays(100) + ",";
    wide += "1]";
    EXPECT_TRUE(parse_json(wide).ok());
}

TEST(ParseJson, AcceptsOneValueWithJsonWhiteSpaceOnly) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {" \t\r\n{\"a\":[1,2.5,\"x\",null,true]} \n", true},
        {"\"text\"", true},
        {"", false},
        {"   ", false},
        {"{} x", false},
        {"{}{}", false},
        {"1 2", false},
        {"\xEF\xBB\xBF{}", false},  // byte-order mark
        {"{\"a\":1,}", false},      // trailing comma
        {"[1,]", false},
        {"\"\xFF\"", false},       // invalid UTF-8 inside a string
        {"{\"a\":1}\x0B", false},  // vertical tab is not JSON white space
        {"1e400", false},          // too large for a double
        {"{\"a\":/*c*/1}", false},
    };
    for (const auto& c : cases) {
        const auto r = parse_json(c.text);
        EXPECT_EQ(r.ok(), c.ok) << "input: " << c.text;
        if (!r.ok()) {
            EXPECT_FALSE(r.error().text().empty());
        }
    }
}

// What a JavaScript string cut inside an emoji serialises to: the half of
// the pair reads as U+FFFD; whole pairs, other escapes and an escaped
// backslash before "ud83d" are read as they are.
TEST(ParseJson, LoneSurrogateEscapesReadAsReplacementCharacterForEvents) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string grin = "\xF0\x9F\x98\x80";
    struct Case {
        std::string text;
        std::optional<std::string> value;  // the string read; none: not JSON
    };
    const Case cases[] = {
        {R"("cut \ud83d")", "cut " + fffd},
        {R"("\ud83d")", fffd},
        {R"("\ude00 tail")", fffd + " tail"},
        {R"("\ud83d\ud83d\ude00")", fffd + grin},
        {R"("\ud83dx\ude00")", fffd + "x" + fffd},
        {R"("\ud83d\n")", fffd + "\n"},
        {R"("\uD83D\uDE00 \u00e9")", grin + " \xC3\xA9"},
        {R"("\\ud83d")", "\\ud83d"},
        {R"("\\\ud83d")", "\\" + fffd},
        {R"("\ud83")", std::nullopt},
        {R"(\ud83d)", std::nullopt},
        {R"("\ud83d)", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto r = parse_json_replacing_lone_surrogates(c.text);
        ASSERT_EQ(r.ok(), c.value.has_value()) << c.text;
        if (r.ok()) {
            EXPECT_EQ(r.value().get<std::string>(), *c.value) << c.text;
        }
    }
    // Keys too, and the strict reader still refuses: files are never read leniently.
    const auto keyed = parse_json_replacing_lone_surrogates(R"({"k\udbff":["\udbff"]})");
    ASSERT_TRUE(keyed.ok());
    EXPECT_EQ(keyed.value(), (Json{{"k" + fffd, Json::array({fffd})}}));
    EXPECT_FALSE(parse_json(R"("cut \ud83d")").ok());
}

// A settings file cut off in the middle of a secret, or any other broken
// text: the error says where parsing stopped, as an editor counts lines and
// characters, and never quotes the text (the parser's own words do).
TEST(ParseJson, ErrorsNameThePlaceNeverTheText) {
    struct Case {
        std::string text;
        std::string english;
        std::string korean;
    };
    const Case cases[] = {
        {R"({"env":{"API_KEY":"sk-live-4f9a)", "the text ends before the value does, at line 1, column 32",
         "1번째 줄 32번째 칸에서 값이 끝나기 전에 텍스트가 끝나요"},
        {"{\n  \"a\": 1,\n  \"b\": secret\n}", "syntax error at line 3, column 8",
         "3번째 줄 8번째 칸에 문법 오류가 있어요"},
        // Columns count characters: "é" and "한" are one each.
        {"{\"é한\": 1,}", "syntax error at line 1, column 10", "1번째 줄 10번째 칸에 문법 오류가 있어요"},
        {"{\"token\": \"abc\ndef\"}", "syntax error at line 1, column 15", "1번째 줄 15번째 칸에 문법 오류가 있어요"},
        {"{\"k\": 19e999}", "a number too large at line 1, column 7", "1번째 줄 7번째 칸의 숫자가 너무 커요"},
        {"", "the text ends before the value does, at line 1, column 1",
         "1번째 줄 1번째 칸에서 값이 끝나기 전에 텍스트가 끝나요"},
        {"{} secret", "syntax error at line 1, column 4", "1번째 줄 4번째 칸에 문법 오류가 있어요"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = parse_json(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.english);
        EXPECT_EQ(r.error().korean_text(), c.korean);
        for (const char* secret : {"sk-live", "secret", "abc", "19e999"}) {
            EXPECT_EQ(r.error().text().find(secret), std::string::npos) << secret;
        }
    }
}

TEST(ParseJson, KeepsValuesAndTypes) {
    const auto r = parse_json(R"({"b":[1,-2,3.5,18446744073709551615],"a":{"k":"\u00e9\ud83d\ude00"}})");
    ASSERT_TRUE(r.ok());
    const Json& v = r.value();
    EXPECT_TRUE(v["b"][0].is_number_unsigned() || v["b"][0].is_number_integer());
    EXPECT_EQ(v["b"][1].get<int>(), -2);
    EXPECT_DOUBLE_EQ(v["b"][2].get<double>(), 3.5);
    EXPECT_EQ(v["b"][3].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(v["a"]["k"].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(ParseJson, DuplicateKeysKeepTheLast) {
    const auto r = parse_json(R"({"a":1,"a":{"b":2}})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value()["a"]["b"], 2);
}

TEST(WriteJson, CompactSortsFreeValuesAndKeepsRecordOrder) {
    Json free = Json::object();
    free["zeta"] = 1;
    free["alpha"] = Json::array({true, nullptr, 0.5});
    EXPECT_EQ(to_compact(free), R"({"alpha":[true,null,0.5],"zeta":1})");

    OrderedJson record = OrderedJson::object();
    record["zeta"] = 1;
    record["alpha"] = 2.0;
    EXPECT_EQ(to_compact(record), R"({"zeta":1,"alpha":2.0})");
}

TEST(WriteJson, PrettyUsesTwoSpacesAndEndsWithNewline) {
    OrderedJson record = OrderedJson::object();
    record["b"] = "x";
    record["a"] = OrderedJson::array({1});
    EXPECT_EQ(to_pretty(record), "{\n  \"b\": \"x\",\n  \"a\": [\n    1\n  ]\n}\n");
    EXPECT_EQ(to_pretty(Json::object()), "{}\n");
}

TEST(WriteJson, InvalidUtf8IsReplacedNotThrown) {
    Json v = Json::object();
    v["tty"] = std::string(
        "a\xFF"
        "b");
    v[std::string("k\xC3")] = 1;
    const std::string text = to_compact(v);
    EXPECT_NE(text.find("a\xEF\xBF\xBD"
                        "b"),
              std::string::npos);
    EXPECT_NE(text.find("k\xEF\xBF\xBD"), std::string::npos);
    // What we write we can read back.
    EXPECT_TRUE(parse_json(text).ok());
    EXPECT_TRUE(parse_json(to_pretty(v)).ok());
}

}  // namespace
}  // namespace perivo
