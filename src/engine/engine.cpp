#include "engine/engine.hpp"

#include "engine/session_broadcast.hpp"

namespace perivo {

Engine::Engine(std::shared_ptr<Guarded<CoreState>> core_store,
               std::shared_ptr<Guarded<PermissionStore>> permission_store, EngineHost& engine_host)
    : core(std::move(core_store)),
      permissions(std::move(permission_store)),
      host(engine_host),
      sessions(std::make_unique<SessionPublisher>(*this, kSessionsInterval)) {}

Engine::~Engine() = default;

}  // namespace perivo
