#include "app/settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/debug_log.hpp"
#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/report_failure.hpp"
#include "base/utf8.hpp"
#include "integrations/hook_script.hpp"

namespace perivo {

namespace {

// Far above any settings file this program writes; a larger one is not ours.
constexpr std::size_t kPanelSettingsMaxBytes = 1u << 20;

constexpr std::array<std::string_view, 7> kKeys = {"side", "vpos", "pinned", "approve", "width", "onboarded", "lang"};

// nlohmann keeps the last of two equal keys; the file is invalid instead when
// a known key repeats. Only the top-level object is looked at.
class DuplicateKeyFinder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(number_integer_t) { return true; }
    bool number_unsigned(number_unsigned_t) { return true; }
    bool number_float(number_float_t, const string_t&) { return true; }
    bool string(string_t&) { return true; }
    bool binary(binary_t&) { return true; }
    bool start_object(std::size_t) { return ++depth_, true; }
    bool end_object() { return --depth_, true; }
    bool start_array(std::size_t) { return ++depth_, true; }
    bool end_array() { return --depth_, true; }
    bool key(string_t& k) {
        if (depth_ != 1) return true;
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            if (k == kKeys[i]) {
                if (seen_[i]) return false;
                seen_[i] = true;
            }
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    int depth_ = 0;
    std::array<bool, 7> seen_{};
};

bool take_field(std::size_t index, const Json& v, PanelSettings& s) {
    switch (index) {
        case 0:
        case 6:
            if (!v.is_string()) return false;
            (index == 0 ? s.side : s.lang) = v.get<std::string>();
            return true;
        case 1:
        case 4:
            if (!v.is_number()) return false;
            (index == 1 ? s.vpos : s.width) = v.get<double>();
            return true;
        default:
            if (!v.is_boolean()) return false;
            (index == 2 ? s.pinned : index == 3 ? s.approve : s.onboarded) = v.get<bool>();
            return true;
    }
}

}  // namespace

Result<std::filesystem::path, Error> panel_settings_path() { return home_join(".perivo/desk-config.json"); }

PanelSettings default_panel_settings() { return PanelSettings{}; }

double normalize_vpos(double vpos) { return std::isfinite(vpos) ? std::clamp(vpos, 0.0, 1.0) : 0.5; }

double normalize_width(double width) { return std::isfinite(width) ? std::clamp(width, 320.0, 760.0) : 372.0; }

PanelSettings normalize_panel_settings(PanelSettings s) {
    if (s.side != "left") s.side = "right";
    s.vpos = normalize_vpos(s.vpos);
    s.width = normalize_width(s.width);
    if (s.lang != "ko" && s.lang != "en") s.lang = "system";
    return s;
}

bool parse_panel_settings(std::string_view text, PanelSettings& out) {
    auto parsed = parse_json(text);
    if (!parsed.ok()) return false;
    const Json& root = parsed.value();

    PanelSettings s = default_panel_settings();
    if (root.is_object()) {
        DuplicateKeyFinder finder;
        if (!Json::sax_parse(text.begin(), text.end(), &finder)) return false;
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            const auto it = root.find(std::string(kKeys[i]));
            if (it != root.end() && !take_field(i, *it, s)) return false;
        }
    } else if (root.is_array()) {
        if (root.size() > kKeys.size()) return false;
        for (std::size_t i = 0; i < root.size(); ++i) {
            if (!take_field(i, root[i], s)) return false;
        }
    } else {
        return false;
    }
    out = s;
    return true;
}

std::string render_panel_settings(const PanelSettings& s) {
    OrderedJson doc = OrderedJson::object();
    doc["side"] = s.side;
    doc["vpos"] = s.vpos;
    doc["pinned"] = s.pinned;
    doc["approve"] = s.approve;
    doc["width"] = s.width;
    doc["onboarded"] = s.onboarded;
    doc["lang"] = s.lang;
    return to_pretty(doc);
}

PanelState load_panel_settings() {
    PanelSettings s = default_panel_settings();
    bool unreadable = false;
    try {
        // Without a home folder there is no file: the defaults, and nothing
        // is saved either. The file is read only from ~/.perivo as it
        // should be, never through a link or another user's folder there.
        const auto path = panel_settings_path();
        Result<std::string, Error> text = fail(Error::missing());
        if (path) {
            const auto folder = existing_perivo_dir();
            if (folder) {
                text = read_file(*path, kPanelSettingsMaxBytes);
            } else {
                text = fail(folder.error());
            }
        }
        if (text.ok()) {
            if (!parse_panel_settings(*text, s)) s = default_panel_settings();
        } else if (text.error().kind != Error::Kind::Missing) {
            unreadable = true;
            report_failure("settings read", "can't read the panel settings in " + path->string() + ": " +
                                                failure_reason(text.error()) +
                                                "; changes won't be saved until it can be read and Perivo starts again");
        }
    } catch (...) {
        log_caught("settings");
        s = default_panel_settings();
    }
    s = normalize_panel_settings(s);

    PanelState state;
    state.lang = s.lang;
    state.height = 240.0;
    state.vpos = s.vpos;
    state.width = s.width;
    state.side_right = s.side != "left";
    state.expanded = s.pinned;
    state.pinned = s.pinned;
    state.approve = s.approve;
    state.onboarded = s.onboarded;
    state.demo = false;
    state.file_unreadable = unreadable;
    return state;
}

void save_panel_settings(const PanelState& state) {
    if (state.file_unreadable) return;
    try {
        const auto path = panel_settings_path();
        if (!path) return;
        PanelSettings s;
        s.side = state.side_right ? "right" : "left";
        s.vpos = state.vpos;
        s.pinned = state.pinned;
        s.approve = state.approve;
        s.width = state.width;
        s.onboarded = state.onboarded;
        s.lang = state.lang;

        const auto save_failed = [&](const Error& error) {
            debug_log("settings", Json{{"save_failed", error.text()}});
            report_failure("settings save",
                           "can't save the panel settings to " + path->string() + ": " + failure_reason(error));
        };

        // The folder is ours alone, as the program directory in it is.
        if (Status made = ensure_private_dir(path->parent_path()); !made) return save_failed(made.error());

        // A crash leaves the old file or the new one, never an empty one.
        auto saved = replace_file(*path, render_panel_settings(s), 0644, "desk-config.json.tmp");
        if (!saved) save_failed(saved.error());
    } catch (...) {
        log_caught("settings");
        // A failed save leaves the previous file; the in-memory state still holds.
    }
}

SettingsSaver::SettingsSaver(WorkerSet& workers, Writer write) : workers_(workers), write_(std::move(write)) {}

void SettingsSaver::save(PanelState copy, std::uint64_t number) {
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (number <= handed_) return;  // a newer copy is already handed over
        handed_ = number;
        waiting_ = std::move(copy);
        start = !std::exchange(running_, true);
    }
    if (start && !workers_.start("pv-settings", [this](std::stop_token) { drain(); })) {
        // Stopping: no thread of the owner may start now, and the change
        // must not be lost. The caller has nothing to wait for any more.
        drain();
    }
}

void SettingsSaver::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Not ended by a stop request: a copy handed over is written, so a
    // quit leaves the last change on disk.
    while (waiting_) {
        const PanelState copy = std::move(*waiting_);
        waiting_.reset();
        const std::uint64_t number = handed_;
        lock.unlock();
        try {
            write_(copy);
        } catch (...) {
            log_caught("pv-settings");
            // Written or not, the copy is done with; the next change tries again.
        }
        lock.lock();
        written_ = number;
        written_changed_.notify_all();
    }
    running_ = false;
    written_changed_.notify_all();
}

void SettingsSaver::flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    written_changed_.wait(lock, [this] { return written_ >= handed_ && !running_; });
}

}  // namespace perivo
