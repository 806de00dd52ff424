// The panel's persistent choices, kept in ~/.perivo/desk-config.json, and the
// in-memory PanelState that holds them with the runtime-only flags behind the
// settings lock. Reading is lenient: anything not understood gives defaults.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/result.hpp"

namespace perivo {

// The record of the file, fields in the order they are written.
struct PanelSettings {
    std::string side = "right";   // "left" or "right"
    double vpos = 0.5;            // 0.0 top .. 1.0 bottom of the display's free height
    bool pinned = false;          // keep the panel expanded
    bool approve = false;         // hold permission requests for the panel
    double width = 372.0;         // logical pixels of the open panel
    bool onboarded = false;       // the setup guide was dismissed
    std::string lang = "system";  // "system", "ko" or "en"

    bool operator==(const PanelSettings&) const = default;
};

struct PanelState {
    std::string lang = "system";
    double height = 240.0;  // not saved
    double vpos = 0.5;
    double width = 372.0;
    bool side_right = true;
    bool expanded = false;  // not saved; starts equal to pinned
    bool pinned = false;
    bool approve = false;
    bool onboarded = false;
    bool demo = false;  // not saved
    // The file existed but could not be read at start. Saving would replace
    // settings we never saw with defaults, so saves are skipped for this run.
    bool file_unreadable = false;
};

// "$HOME/.perivo/desk-config.json"; none without a home folder, so the
// settings are then the defaults and never saved.
Result<std::filesystem::path, Error> panel_settings_path();

PanelSettings default_panel_settings();

// Clamps and maps every field into its allowed range.
PanelSettings normalize_panel_settings(PanelSettings settings);
double normalize_vpos(double vpos);
double normalize_width(double width);

// Parses the file's text. Returns false when the content is invalid in any
// way (then `out` is untouched).
bool parse_panel_settings(std::string_view text, PanelSettings& out);

// The file's text for these settings: two-space pretty JSON, field order.
std::string render_panel_settings(const PanelSettings& settings);

// Reads the file once at start; never fails.
PanelState load_panel_settings();

// Writes the saved fields of `state` through "desk-config.json.tmp" and a
// rename. Call with no lock held, on a copy (see SettingsSaver). A failure
// leaves the old file, a debug-log line and a
// line on standard error.
void save_panel_settings(const PanelState& state);

// Puts copies of the settings on disk in the order they were taken, so the
// settings lock is never held while the file is written: a copy is numbered
// under the settings lock (`number`) and saved after it is released
// (`save`); a copy older than one already written is dropped.
class SettingsSaver {
public:
    std::uint64_t number() { return ++taken_; }
    void save(const PanelState& copy, std::uint64_t number);

private:
    std::atomic<std::uint64_t> taken_{0};
    // Guards only the file, never the settings: it orders the writes.
    std::mutex file_;
    std::uint64_t written_ = 0;
};

}  // namespace perivo
