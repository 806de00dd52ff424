// Small helpers for the session-table tests: parsed payloads, events applied
// at a given time, and the UI language set for one scope.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "engine/session_table.hpp"
#include "base/ui_language.hpp"

namespace perivo::testing {

class LanguageScope {
public:
    explicit LanguageScope(bool english) : saved_(ui_is_english()) { set_ui_is_english(english); }
    ~LanguageScope() { set_ui_is_english(saved_); }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

private:
    bool saved_;
};

// The status a test table names by its JSON form ("idle", "working", "waiting").
inline SessionStatus session_status(std::string_view name) {
    for (SessionStatus s : {SessionStatus::Idle, SessionStatus::Working, SessionStatus::Waiting}) {
        if (status_name(s) == name) return s;
    }
    ADD_FAILURE() << "no session status " << name;
    return SessionStatus::Idle;
}

inline Json payload(std::string_view text) {
    auto parsed = parse_json(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? std::move(parsed).value() : Json();
}

inline std::optional<NotificationRequest> apply(CoreState& core, std::string_view json, std::uint64_t now,
                                                TerminalContext term = {}) {
    return apply_hook_event(core, payload(json), std::move(term), now);
}

inline std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

}  // namespace perivo::testing
