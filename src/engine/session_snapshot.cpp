/*
 * Builds the ordered session list the pages receive and the short status-bar texts. Sessions rank
 * waiting, then working, then idle, and within a rank the newest lastMs comes first.
 * session_snapshot copies and sorts in one step. copy_sessions and sort_sessions split the copy,
 * done under the store lock, from the sort, so reused storage avoids allocation.
 */
#include "engine/session_snapshot.hpp"

#include <algorithm>

namespace perivo {

// Idle and any value outside the listed cases fall through to rank 2.
int status_rank(SessionStatus status) {
    switch (status) {
        case SessionStatus::Waiting:
            return 0;
        case SessionStatus::Working:
            return 1;
        case SessionStatus::Idle:
            break;
    }
    return 2;
}

bool session_order(const Session& a, const Session& b) {
    const int ra = status_rank(a.status);
    const int rb = status_rank(b.status);
    if (ra != rb) return ra < rb;
    // Equal ranks compare lastMs in descending order. When lastMs is also equal, neither session
    // is less, so stable_sort keeps the map's id order.
    return a.lastMs > b.lastMs;
}

std::vector<SessionView> session_snapshot(const CoreState& core) {
    std::vector<SessionView> views;
    views.reserve(core.sessions.size());
    for (const auto& [id, session] : core.sessions) views.push_back(clone_session(session));
    std::stable_sort(views.begin(), views.end(), session_order);
    return views;
}

void copy_sessions(const CoreState& core, std::vector<Session>& copies) {
    // Only shrinks here. Growth happens by push_back below, so existing elements keep their
    // buffers for copy-assignment.
    if (copies.size() > core.sessions.size()) copies.resize(core.sessions.size());
    std::size_t i = 0;
    for (const auto& [id, session] : core.sessions) {
        if (i < copies.size()) {
            copies[i] = session;
        } else {
            copies.push_back(session);
        }
        ++i;
    }
}

// The pointers stay valid only while copies keeps its size and storage.
void sort_sessions(const std::vector<Session>& copies, std::vector<const Session*>& order) {
    order.clear();
    order.reserve(copies.size());
    for (const Session& s : copies) order.push_back(&s);
    std::stable_sort(order.begin(), order.end(),
                     [](const Session* a, const Session* b) { return session_order(*a, *b); });
}

std::size_t count_status(const CoreState& core, SessionStatus status) {
    return static_cast<std::size_t>(std::count_if(core.sessions.begin(), core.sessions.end(),
                                                  [&](const auto& entry) { return entry.second.status == status; }));
}

std::optional<std::string> status_title(std::size_t working, std::size_t waiting) {
    std::string title;
    // E.g. working 2 and waiting 1 give the working mark and 2, a space, then the waiting mark and
    // 1.
    if (working > 0) title = "\u25CF" + std::to_string(working);
    if (waiting > 0) {
        if (!title.empty()) title += ' ';
        title += "\u26A0" + std::to_string(waiting);
    }
    if (title.empty()) return std::nullopt;
    return title;
}

std::string status_tooltip(std::size_t sessions) { return "Perivo \u2014 " + std::to_string(sessions) + " sessions"; }

}  // namespace perivo
