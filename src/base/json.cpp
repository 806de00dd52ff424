#include "base/json.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text_replace.hpp"
#include "base/utf8.hpp"

namespace perivo {

namespace {

// Builds the value while counting open containers. Doing the depth check in
// the SAX events keeps parsing linear; nlohmann's parser-callback route costs
// quadratic time on large arrays.
class DepthLimitedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit DepthLimitedBuilder(Json& root) : root_(root) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t& v) { return put(Json(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& k) {
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    // The parser's own words quote the text it last read, which may be a
    // secret (an API key cut off in a half-written settings file): only where
    // it stopped and of what kind is kept.
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
        number_too_large_ = e.id == 406;
        stopped_at_ = position;
        // A number is reported where it ends; it is shown where it starts.
        if (number_too_large_) number_length_ = token.size();
        return false;
    }

    // Why parsing `text` stopped, naming the place but none of the text.
    Error error(std::string_view text) const {
        if (!stopped_at_) {
            return Error::invalid(depth_exceeded_ ? "nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels"
                                                  : std::string("invalid JSON"));
        }
        // The parser's position counts the character it stopped at, the end
        // of the input being one more.
        const std::size_t position = *stopped_at_;
        const bool ended = position > text.size();
        const std::size_t offset = number_too_large_ ? position - std::min(position, number_length_)
                                                     : position - std::min<std::size_t>(position, 1);
        const TextPlace at = text_place(text, offset);
        const std::string line = std::to_string(at.line);
        const std::string column = std::to_string(at.column);
        if (ended) {
            return Error::invalid(
                fill_placeholders("the text ends before the value does, at line {}, column {}", {line, column}),
                fill_placeholders("{}번째 줄 {}번째 칸에서 값이 끝나기 전에 텍스트가 끝나요", {line, column}));
        }
        if (number_too_large_) {
            return Error::invalid(fill_placeholders("a number too large at line {}, column {}", {line, column}),
                                  fill_placeholders("{}번째 줄 {}번째 칸의 숫자가 너무 커요", {line, column}));
        }
        return Error::invalid(fill_placeholders("syntax error at line {}, column {}", {line, column}),
                              fill_placeholders("{}번째 줄 {}번째 칸에 문법 오류가 있어요", {line, column}));
    }

private:
    Json* place(Json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        Json& slot = parent[pending_key_];
        slot = std::move(v);
        return &slot;
    }
    bool put(Json&& v) {
        place(std::move(v));
        return true;
    }
    bool open(Json&& container) {
        if (stack_.size() >= kJsonMaxDepth) {
            depth_exceeded_ = true;
            return false;
        }
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Json*> stack_;
    std::string pending_key_;
    std::optional<std::size_t> stopped_at_;
    bool number_too_large_ = false;
    std::size_t number_length_ = 0;
    bool depth_exceeded_ = false;
};

template <class J>
std::string dump_safely(const J& value, int indent) {
    try {
        return value.dump(indent, ' ', false, J::error_handler_t::replace);
    } catch (...) {
        // Only allocation can fail here; an empty document is the least harm.
        // Not logged: the debug log writes through this very function.
        return "null";
    }
}

// The UTF-16 code unit of the escape "\\uXXXX" at `at`; none when there is
// no such escape there.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
    if (text.size() < 6 || at > text.size() - 6 || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The text with every escape of a lone surrogate written as "\\uFFFD"; none
// when there is none. Escapes are walked from backslash to backslash, so an
// escaped backslash followed by "ud83d" is left alone. Outside a string a
// backslash is an error whatever follows it, so strings need not be tracked.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    std::size_t i = text.find('\\');
    while (i != std::string_view::npos) {
        std::size_t next = i + 2;  // past any other escape
        const std::optional<unsigned> unit = escaped_unit(text, i);
        bool lone = false;
        if (unit && is_high_surrogate(*unit)) {
            const std::optional<unsigned> low = escaped_unit(text, i + 6);
            lone = !(low && is_low_surrogate(*low));
            next = lone ? i + 6 : i + 12;
        } else if (unit) {
            lone = is_low_surrogate(*unit);
            next = i + 6;
        }
        if (lone) {
            out.append(text.substr(copied, i - copied));
            out += "\\uFFFD";
            copied = next;
        }
        i = next < text.size() ? text.find('\\', next) : std::string_view::npos;
    }
    if (copied == 0) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

}  // namespace

Result<Json, Error> parse_json_replacing_lone_surrogates(std::string_view text) {
    if (const std::optional<std::string> repaired = replace_lone_surrogates(text)) return parse_json(*repaired);
    return parse_json(text);
}

Result<Json, Error> parse_json(std::string_view text) {
    // nlohmann skips a leading byte-order mark; our files and peers never send one.
    if (text.starts_with("\xEF\xBB\xBF")) return fail(Error::invalid("byte-order mark before the value"));
    try {
        Json root;
        DepthLimitedBuilder builder(root);
        if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true)) {
            return fail(builder.error(text));
        }
        return root;
    } catch (...) {
        // Not the exception's words: they may quote the text.
        return fail(Error::invalid("invalid JSON"));
    }
}

std::string to_compact(const Json& value) { return dump_safely(value, -1); }
std::string to_compact(const OrderedJson& value) { return dump_safely(value, -1); }
std::string to_pretty(const Json& value) { return dump_safely(value, 2) + "\n"; }
std::string to_pretty(const OrderedJson& value) { return dump_safely(value, 2) + "\n"; }

std::string json_str(const Json& value, std::string_view key) {
    if (!value.is_object()) return {};
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

const Json* json_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const Json& json_member_or_null(const Json& value, std::string_view key) {
    static const Json kNull;
    const Json* found = json_member(value, key);
    return found ? *found : kNull;
}

}  // namespace perivo
