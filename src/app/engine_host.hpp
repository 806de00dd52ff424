// The application's side of the engine's interface: publications become page
// events and the status-bar item's title, requests to be seen show the panel,
// and the engine's questions about demo mode and approval read the settings.
#pragma once

#include <atomic>

#include "base/guarded.hpp"
#include "engine/engine.hpp"
#include "app/shell.hpp"
#include "app/settings.hpp"

namespace perivo {

class ShellEngineHost final : public EngineHost {
public:
    explicit ShellEngineHost(Guarded<PanelState>& settings) : settings_(settings) {}

    // The window shell the publications go to. Until one is attached the
    // engine's publications go nowhere; attaching the same shell again is
    // harmless.
    void attach(Shell& shell) { shell_.store(&shell); }

    void publish_sessions(std::string_view sessions_json) override;
    void publish_permissions(const std::string& permissions_json) override;
    void set_status_summary(const std::optional<std::string>& title, const std::string& tooltip) override;
    void notify(const std::string& title, const std::string& body) override;
    void show_panel() override;
    void signal_pages(PageSignal signal) override;
    bool demo_mode() override;
    bool approve_from_panel() override;

private:
    Guarded<PanelState>& settings_;
    std::atomic<Shell*> shell_{nullptr};
};

}  // namespace perivo
