// The panel's persistent choices, kept in ~/.perivo/desk-config.json, and the
// in-memory PanelState that holds them with the runtime-only flags behind the
// settings lock. Reading is lenient: anything not understood gives defaults.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/worker_set.hpp"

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
// leaves the old file, a debug-log line and a line on standard error.
void save_panel_settings(const PanelState& state);

// Puts copies of the settings on disk off the caller's thread, so neither the
// main thread nor the settings lock ever waits for a write and its fsync
// (seconds on a busy disk). A copy is numbered under the settings lock
// (`number`) and handed over after it is released (`save`); one thread,
// "pv-settings", writes them in that order, and a copy handed over while an
// older one waits replaces it: after a burst of changes the newest lands,
// without a write for each. The thread is started through `workers` when
// there is something to write and ends when nothing is left, so the owner's
// join at quit waits for the last save. Where no thread can be started (the
// owner is stopping), the copy is written on the caller's thread.
class SettingsSaver {
public:
    using Writer = std::function<void(const PanelState&)>;

    // `write` puts one copy on disk; tests give a stand-in.
    explicit SettingsSaver(WorkerSet& workers, Writer write = save_panel_settings);
    SettingsSaver(const SettingsSaver&) = delete;
    SettingsSaver& operator=(const SettingsSaver&) = delete;

    std::uint64_t number() { return ++taken_; }
    // Any thread, no lock held. A copy older than one already handed over
    // is dropped.
    void save(PanelState copy, std::uint64_t number);
    // Waits until every copy handed over so far is written (or its write
    // failed).
    void flush();

private:
    // Writes what waits until nothing does; the caller has set `running_`.
    void drain();

    WorkerSet& workers_;
    const Writer write_;
    std::atomic<std::uint64_t> taken_{0};

    // Guards only what is below, never the file or the settings: nothing
    // is written while it is held.
    std::mutex mutex_;
    std::condition_variable written_changed_;
    std::optional<PanelState> waiting_;
    std::uint64_t handed_ = 0;   // the newest copy handed over
    std::uint64_t written_ = 0;  // the newest copy written
    bool running_ = false;       // a thread is writing, or about to
};

}  // namespace perivo
