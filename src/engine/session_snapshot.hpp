// The sorted copy of the session table that the pages receive, and the
// status-bar texts that summarise it. Everything here is pure: the caller
// takes the session-store lock around the functions that read CoreState and
// sends the results after releasing it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session_table.hpp"

namespace perivo {

// A complete, owned copy of a session, detached from the table.
using SessionView = Session;

inline SessionView clone_session(const Session& session) { return session; }

// 0 for waiting, 1 for working, 2 for idle.
int status_rank(SessionStatus status);

// Waiting before working before the rest; within a rank the most recently
// active first.
bool session_order(const Session& a, const Session& b);

// Every entry, ended ones included, stably sorted by session_order.
std::vector<SessionView> session_snapshot(const CoreState& core);

// The same snapshot in storage kept from one broadcast to the next: every
// entry is copy-assigned over the copy made last time, so its strings and
// lists reuse the memory they already hold and a table of steady size is
// copied without allocating (the caller holds the session-store lock only
// for this). Then `order` points into `copies` in session_order, sorted with
// no lock held.
void copy_sessions(const CoreState& core, std::vector<Session>& copies);
void sort_sessions(const std::vector<Session>& copies, std::vector<const Session*>& order);

// Entries with `status`, ended ones included.
std::size_t count_status(const CoreState& core, SessionStatus status);

// "●2 ⚠1", "⚠3", "●1"; none (the title is cleared) when both counts are 0.
std::optional<std::string> status_title(std::size_t working, std::size_t waiting);

// "Perivo — N sessions", the same in both UI languages.
std::string status_tooltip(std::size_t sessions);

}  // namespace perivo
