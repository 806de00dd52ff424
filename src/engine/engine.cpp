/*
 * Implements the Engine's operations on its two stores. Each operation takes a store lock through
 * lock(), reads or changes the table, and drops the lock before broadcasting or releasing
 * requests. stop_threads joins the engine's workers before it stops the sessions publisher.
 */
#include "engine/engine.hpp"

#include "engine/session_broadcast.hpp"
#include "engine/terminal_classification.hpp"

namespace perivo {

Engine::Engine(std::shared_ptr<Guarded<CoreState>> core_store,
               std::shared_ptr<Guarded<PermissionStore>> permission_store, EngineHost& engine_host)
    : core(std::move(core_store)),
      permissions(std::move(permission_store)),
      host(engine_host),
      sessions(std::make_unique<SessionPublisher>(*this, kSessionsInterval)) {}

Engine::~Engine() = default;

void Engine::stop_threads() {
    workers.stop_and_join();
    sessions->stop();
}

std::vector<SessionView> Engine::snapshot_sessions() const { return session_snapshot(*core->lock()); }

std::optional<FocusJob> Engine::focus_job(const std::string& id) const {
    auto table = core->lock();
    const auto it = table->sessions.find(id);
    if (it == table->sessions.end()) return std::nullopt;
    const Session& session = it->second;
    FocusJob job;
    job.session_id = id;
    job.plan = build_focus_plan(session.term, session.cwd);
    job.term = clone_terminal_context(session.term);
    // The first pid of at least 2 wins: for example pid 1 and rawPid 4321 give 4321, and if both
    // are below 2 the terminal's agentPid is used as it is.
    job.pid = session.pid >= 2 ? session.pid : session.rawPid >= 2 ? session.rawPid : session.term.agentPid;
    return job;
}

std::vector<AgentKind> Engine::seen_agents() const {
    auto table = core->lock();
    return {table->seenAgents.begin(), table->seenAgents.end()};
}

void Engine::dismiss_session(const std::string& id) {
    // The guard from lock() is a temporary, so it ends with this statement and the release and
    // broadcast below run with no store lock held.
    core->lock()->sessions.erase(id);
    release_requests_of_ended_sessions(*this);
    broadcast_sessions(*this);
}

void Engine::language_changed() {
    {
        auto table = core->lock();
        for (auto& [id, session] : table->sessions) {
            if (session.env.kind != "app") session.env = classify_terminal(session.term);
        }
    }
    broadcast_sessions(*this);
}

std::vector<PermissionView> Engine::held_permissions() const { return permission_views(*permissions->lock()); }

bool Engine::answer_permission(const std::string& id, Decision decision) {
    return perivo::answer_permission(*permissions, id, std::move(decision));
}

void Engine::release_held_permissions() { release_all_permissions(*permissions->lock()); }

}  // namespace perivo
