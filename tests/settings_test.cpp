#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/settings.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace perivo {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

const char* const kDefaultFile =
    "{\n"
    "  \"side\": \"right\",\n"
    "  \"vpos\": 0.5,\n"
    "  \"pinned\": false,\n"
    "  \"approve\": false,\n"
    "  \"width\": 372.0,\n"
    "  \"onboarded\": false,\n"
    "  \"lang\": \"system\"\n"
    "}\n";

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("HOME", home_.path().string());
        std::filesystem::create_directories(home_ / ".perivo");
    }
    std::filesystem::path file() const { return home_ / ".perivo/desk-config.json"; }

    ScopedEnv env_;
    TempDir home_;
};

PanelSettings settings_of(const PanelState& s) {
    PanelSettings out;
    out.side = s.side_right ? "right" : "left";
    out.vpos = s.vpos;
    out.pinned = s.pinned;
    out.approve = s.approve;
    out.width = s.width;
    out.onboarded = s.onboarded;
    out.lang = s.lang;
    return out;
}

PanelSettings with(void (*change)(PanelSettings&)) {
    PanelSettings s;
    change(s);
    return s;
}

TEST_F(SettingsFile, ContentIsReadValidatedAndNormalised) {
    struct Case {
        const char* name;
        std::string text;
        PanelSettings expected;
    };
    const PanelSettings defaults;
    const Case cases[] = {
        {"empty file", "", defaults},
        {"white space only", " \n\t", defaults},
        {"null", "null", defaults},
        {"number", "42", defaults},
        {"string", "\"left\"", defaults},
        {"boolean", "true", defaults},
        {"empty array", "[]", defaults},
        {"array with side only", "[\"left\"]", with([](PanelSettings& s) { s.side = "left"; })},
        {"full array", "[\"left\",0.25,true,true,400,true,\"en\"]",
         with([](PanelSettings& s) { s = {"left", 0.25, true, true, 400.0, true, "en"}; })},
        {"array of eight", "[\"left\",0.25,true,true,400,true,\"en\",1]", defaults},
        {"side is case-sensitive", R"({"side":"Left"})", defaults},
        {"side left", R"({"side":"left"})", with([](PanelSettings& s) { s.side = "left"; })},
        {"lang EN", R"({"lang":"EN"})", defaults},
        {"lang fr", R"({"lang":"fr"})", defaults},
        {"lang ko", R"({"lang":"ko"})", with([](PanelSettings& s) { s.lang = "ko"; })},
        {"vpos 7", R"({"vpos":7})", with([](PanelSettings& s) { s.vpos = 1.0; })},
        {"vpos -3", R"({"vpos":-3})", with([](PanelSettings& s) { s.vpos = 0.0; })},
        {"width 100", R"({"width":100})", with([](PanelSettings& s) { s.width = 320.0; })},
        {"width 5000", R"({"width":5000})", with([](PanelSettings& s) { s.width = 760.0; })},
        {"width integer", R"({"width":400})", with([](PanelSettings& s) { s.width = 400.0; })},
        {"huge number", R"({"width":1e400})", defaults},
        {"duplicate known key", R"({"pinned":true,"pinned":true})", defaults},
        {"escaped duplicate", R"({"pinned":true,"pin\u006eed":true})", defaults},
        {"repeated unknown key", R"({"x":1,"x":2,"approve":true})", with([](PanelSettings& s) { s.approve = true; })},
        {"nested known name is not a duplicate", R"({"pinned":true,"x":{"pinned":false}})",
         with([](PanelSettings& s) { s.pinned = true; })},
        {"pinned as number", R"({"pinned":1})", defaults},
        {"approve null", R"({"approve":null})", defaults},
        {"unknown nested key kept apart", R"({"extra":{"a":[1,{"b":null}]},"approve":true})",
         with([](PanelSettings& s) { s.approve = true; })},
        {"trailing comma", R"({"approve":true,})", defaults},
        {"trailing text", R"({"approve":true} x)", defaults},
        {"byte-order mark", "\xEF\xBB\xBF{\"approve\":true}", defaults},
        {"not UTF-8", "{\"side\":\"l\xFF\"}", defaults},
        {"valid values are not used from an invalid file", R"({"side":"left","width":"wide"})", defaults},
    };
    for (const auto& c : cases) {
        write_text(file(), c.text);
        const PanelState state = load_panel_settings();
        EXPECT_EQ(settings_of(state), c.expected) << c.name;
        EXPECT_EQ(state.height, 240.0) << c.name;
        EXPECT_FALSE(state.demo) << c.name;
        EXPECT_FALSE(state.file_unreadable) << c.name;
    }
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndStaysMissing) {
    const PanelState state = load_panel_settings();
    EXPECT_EQ(settings_of(state), PanelSettings{});
    EXPECT_FALSE(state.expanded);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsFile, PinnedStartsExpanded) {
    write_text(file(), R"({"pinned":true})");
    EXPECT_TRUE(load_panel_settings().expanded);
}

TEST_F(SettingsFile, DefaultsAreWrittenByteForByte) {
    std::filesystem::remove_all(home_ / ".perivo");
    save_panel_settings(load_panel_settings());
    EXPECT_EQ(read_text(file()), kDefaultFile);
    EXPECT_FALSE(std::filesystem::exists(home_ / ".perivo/desk-config.json.tmp"));
}

TEST_F(SettingsFile, SavedFileReadsBack) {
    PanelState state = load_panel_settings();
    state.side_right = false;
    state.vpos = 0.1 + 0.2;  // not exactly representable: digits must round-trip
    state.pinned = true;
    state.approve = true;
    state.width = 333.3;
    state.onboarded = true;
    state.lang = "ko";
    state.height = 500;  // runtime-only fields are not written
    state.demo = true;
    save_panel_settings(state);

    const std::string text = read_text(file());
    EXPECT_EQ(text.find("height"), std::string::npos);
    EXPECT_EQ(text.find("demo"), std::string::npos);
    const PanelState back = load_panel_settings();
    EXPECT_EQ(settings_of(back), settings_of(state));
    EXPECT_EQ(back.height, 240.0);
    EXPECT_FALSE(back.demo);
}

TEST_F(SettingsFile, InvalidFileIsReplacedAtNextSave) {
    write_text(file(), "{broken");
    PanelState state = load_panel_settings();
    state.approve = true;
    save_panel_settings(state);
    EXPECT_TRUE(load_panel_settings().approve);
}

TEST_F(SettingsFile, UnreadableFileIsNeverOverwritten) {
    // As root every permission lets us read, so an unreadable file is made
    // with a symbolic link that points at itself: opening it fails, yet a
    // rename would happily replace it.
    ASSERT_EQ(::symlink("desk-config.json", file().c_str()), 0);
    PanelState state = load_panel_settings();
    EXPECT_TRUE(state.file_unreadable);
    EXPECT_EQ(settings_of(state), PanelSettings{});

    state.approve = true;
    save_panel_settings(state);
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(std::filesystem::read_symlink(file()), "desk-config.json");
}

TEST_F(SettingsFile, FolderAtThePathGivesDefaults) {
    std::filesystem::create_directories(file());
    const PanelState state = load_panel_settings();
    EXPECT_EQ(settings_of(state), PanelSettings{});
    EXPECT_TRUE(state.file_unreadable);
}

TEST_F(SettingsFile, FailedWriteKeepsTheOldFile) {
    write_text(file(), R"({"side":"left"})");
    PanelState state = load_panel_settings();
    state.approve = true;
    // No room for the new text (about 150 bytes), as on a full disk.
    testing::run_with_file_size_limit(64, [&] {
        save_panel_settings(state);
        return true;
    });
    EXPECT_EQ(read_text(file()), R"({"side":"left"})");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home_ / ".perivo")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"desk-config.json"});
}

// ~/.perivo as a symbolic link to a folder holding a settings file: it is
// neither read (its "pinned" would open the panel) nor written through.
TEST_F(SettingsFile, AFolderThatIsALinkIsNeitherReadNorWritten) {
    const auto elsewhere = home_ / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    const std::string planted = R"({"pinned":true,"side":"left"})";
    write_text(elsewhere / "desk-config.json", planted);
    std::filesystem::remove_all(home_ / ".perivo");
    std::filesystem::create_directory_symlink(elsewhere, home_ / ".perivo");

    PanelState state = load_panel_settings();
    EXPECT_EQ(settings_of(state), PanelSettings{});
    EXPECT_FALSE(state.expanded);
    state.approve = true;
    state.file_unreadable = false;  // even a save that is tried goes nowhere
    save_panel_settings(state);
    EXPECT_EQ(read_text(elsewhere / "desk-config.json"), planted);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere), std::filesystem::directory_iterator()), 1);
}

TEST_F(SettingsFile, SaveCreatesMissingFolders) {
    std::filesystem::remove_all(home_ / ".perivo");
    const ::mode_t old_mask = ::umask(022);
    PanelState state = load_panel_settings();
    state.onboarded = true;
    save_panel_settings(state);
    ::umask(old_mask);
    EXPECT_TRUE(load_panel_settings().onboarded);
    // The settings share the folder with the program directory: ours alone.
    EXPECT_EQ(testing::mode_bits(home_ / ".perivo"), 0700u);
}

// A stand-in for the file: it notes each write with the name of the thread
// that made it, and holds the first one until the test lets it go.
class HeldWrites {
public:
    SettingsSaver::Writer writer() {
        return [this](const PanelState& s) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::unique_lock lock(mutex_);
            writes_.emplace_back(name, s.vpos);
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_ || writes_.size() > 1; });
        };
    }
    void wait_writing() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !writes_.empty(); });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::pair<std::string, double>> writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, double>> writes_;
    bool released_ = false;
};

// A saver writing into HeldWrites, whose first write hangs (an fsync on a
// busy disk) until the test lets it go.
class SettingsSaverOnHeldFile : public ::testing::Test {
protected:
    using Writes = std::vector<std::pair<std::string, double>>;

    void save(double vpos) { save(vpos, saver_.number()); }
    void save(double vpos, std::uint64_t number) {
        PanelState s;
        s.vpos = vpos;
        saver_.save(s, number);
    }
    void first_write_hangs_at(double vpos) {
        save(vpos);
        file_.wait_writing();
    }

    HeldWrites file_;
    WorkerSet workers_;
    SettingsSaver saver_{workers_, file_.writer()};
};

// The caller never waits for the file: while a write hangs, further changes
// are handed over at once, and the one thread that writes puts only the
// newest of them down after it. A copy taken before one already handed over
// is older and is dropped.
TEST_F(SettingsSaverOnHeldFile, WritesOffTheCallersThreadInOrderTheNewestWinning) {
    first_write_hangs_at(0.1);
    for (double v : {0.2, 0.3, 0.4}) save(v);
    const std::uint64_t older = saver_.number();
    save(0.5);
    save(0.6, older);
    EXPECT_EQ(file_.writes().size(), 1u) << "a change waited for the write before it";
    file_.release();
    saver_.flush();
    EXPECT_EQ(file_.writes(), (Writes{{"pv-settings", 0.1}, {"pv-settings", 0.5}}));
}

// A quit stops the owner's threads and waits for them: the change handed over
// last is written even though the stop was asked for while another write
// hung, and one made after the stop is written by its caller, never lost.
TEST_F(SettingsSaverOnHeldFile, AStopStillWritesTheLastChange) {
    first_write_hangs_at(0.1);
    save(0.2);
    workers_.request_stop();
    file_.release();
    workers_.join();
    save(0.3);
    char self[16] = {};
    pthread_getname_np(pthread_self(), self, sizeof self);
    EXPECT_EQ(file_.writes(), (Writes{{"pv-settings", 0.1}, {"pv-settings", 0.2}, {self, 0.3}}));
}

// Against the real file: after a burst of changes, what is on disk is the
// last of them, whole, and no temporary file is left.
TEST_F(SettingsFile, TheNewestOfABurstIsWhatLands) {
    WorkerSet workers;
    SettingsSaver saver(workers);
    PanelState state = load_panel_settings();
    for (int i = 1; i <= 200; ++i) {
        state.vpos = i / 200.0;
        state.pinned = i % 2 == 1;
        saver.save(state, saver.number());
    }
    saver.flush();
    const PanelState back = load_panel_settings();
    EXPECT_EQ(back.vpos, 1.0);
    EXPECT_FALSE(back.pinned);
    EXPECT_EQ(read_text(file()), render_panel_settings(settings_of(state)));
    EXPECT_FALSE(std::filesystem::exists(home_ / ".perivo/desk-config.json.tmp"));
}

TEST(SettingsNormalise, NonFiniteNumbersTakeDefaults) {
    EXPECT_EQ(normalize_vpos(std::nan("")), 0.5);
    EXPECT_EQ(normalize_vpos(-INFINITY), 0.5);
    EXPECT_EQ(normalize_width(INFINITY), 372.0);
    EXPECT_EQ(normalize_width(std::nan("")), 372.0);
    EXPECT_EQ(normalize_width(321.5), 321.5);
}

}  // namespace
}  // namespace perivo
