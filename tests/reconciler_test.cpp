// The reconciler's process steps against the real "ps" and real child
// processes; a stand-in "ps" only where a real one cannot fail or hang.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/reconciler.hpp"
#include "engine/session_broadcast.hpp"
#include "base/clock.hpp"
#include "support/app_fixture.hpp"
#include "support/child_process.hpp"
#include "support/session_helpers.hpp"

namespace perivo {
namespace {

using testing::AppFixture;
using testing::ChildProcess;
using namespace std::chrono_literals;

// Builds a session stamped with the current time for the agent named `agent`. `rawPid` is the pid
// a hook reported and `pid` the resolved agent pid. A `pid` of 0 leaves resolution to the
// reconciler, while a nonzero one is kept as it is.
Session session(const std::string& id, std::string agent, std::uint32_t raw_pid, std::uint32_t pid = 0) {
    Session s = make_session(id, now_ms());
    s.agent = agent_kind(agent);
    s.rawPid = raw_pid;
    s.pid = pid;
    return s;
}

// Inserts or replaces under the core lock, so putting the same id again (as the failing-listing
// loop does) overwrites the earlier session instead of keeping it.
void put(AppFixture& f, Session s) {
    auto core = f.engine().core->lock();
    core->sessions.insert_or_assign(s.id, std::move(s));
}

// Returns a copy taken while the lock is held; `at` throws if no session has that id.
Session get(AppFixture& f, const std::string& id) { return f.engine().core->lock()->sessions.at(id); }

// Flushes first so any pending session broadcast reaches the captured lines before counting. The
// count covers every line since the last `clear_lines`, which is why tests clear before the cycle
// they measure.
std::size_t broadcasts(AppFixture& f) {
    f.engine().sessions->flush();
    std::size_t n = 0;
    for (const auto& l : f.lines()) n += l.starts_with("{\"event\":\"sessions\"");
    return n;
}

// The child "ps" lists for `parent`, waiting for it to appear.
std::uint32_t listed_child_of(std::uint32_t parent) {
    // Polls up to 100 listings 20 ms apart, about two seconds, because a child forked by a shell
    // may not be listed yet. Returns the first match found, or 0 if none appears or every listing
    // fails.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (auto table = list_processes()) {
            for (const auto& [pid, entry] : *table) {
                if (entry.ppid == parent) return pid;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

TEST(ProcessListing, ReadsPidParentAndNameSkippingWhatItCannotRead) {
    // Leading blanks, `\r`, tabs and U+3000 all act as separators. Lines without a numeric pid and
    // ppid (the header, "5", "9 x", a lone "+") are skipped. A value above 4294967295 is skipped,
    // and a later line for pid 77 replaces the earlier one.
    const ProcessTable table = parse_process_listing(
        "  123     1 /bin/zsh\n"
        "77 1\r\n"
        "PID PPID COMMAND\n"
        "+ 1 lone-plus\n"
        "+88 +2 plus signs\n"
        "4294967296 1 too-big\n"
        "4294967295 1 largest\n"
        "9 x not-a-parent\n"
        "5\n"
        "6\t2\u3000Web Content   helper\n"
        "90 1 -bash --login\n"
        "91 90 /bin/sh -c cd /work/app && hook.sh\n"
        "77 3 later-wins");
    // Each entry is {ppid, name, command}: the name is the first word's last path part with a
    // leading "-" dropped ("-bash" gives "bash"), and the command keeps all words with runs of
    // blanks collapsed to one space.
    const ProcessTable expected = {
        {123, {1, "zsh", "/bin/zsh"}},
        {77, {3, "later-wins", "later-wins"}},
        {88, {2, "plus", "plus signs"}},
        {4294967295u, {1, "largest", "largest"}},
        {6, {2, "Web", "Web Content helper"}},
        {90, {1, "bash", "-bash --login"}},
        {91, {90, "sh", "/bin/sh -c cd /work/app && hook.sh"}},
    };
    EXPECT_EQ(table, expected);
}

// What the kernel writes: the name between parentheses may itself hold
// spaces and ")"; the start time is field 22.
std::string stat_text(std::uint32_t pid, const std::string& comm, char state, std::uint32_t ppid, std::uint64_t start) {
    // Fields 5 to 21 are filler, so the start time lands at field 22 counting the pid as field 1.
    // The last field is the largest 64-bit value, to check that trailing fields do not break
    // parsing.
    std::string text = std::to_string(pid) + " (" + comm + ") " + state + " " + std::to_string(ppid);
    for (int field = 5; field < 22; ++field) text += " " + std::to_string(field * 11);
    return text + " " + std::to_string(start) + " 4096 77 18446744073709551615\n";
}

TEST(ProcessListing, ReadsAProcLikeFolder) {
    testing::TempDir proc;
    struct Case {
        std::uint32_t pid;
        std::string stat;
        std::string cmdline;
        std::optional<ProcessEntry> entry;
    };
    using namespace std::string_literals;
    // Names come from the cmdline's first argument, NUL-separated so "Web Content" stays whole. An
    // empty cmdline, as for a kernel thread, falls back to the stat name. Case 14's name holds ")
    // (", so the ppid must be read after the last ")".
    const Case cases[] = {
        {10, stat_text(10, "zsh", 'S', 1, 5), "-zsh\0"s, ProcessEntry{1, "zsh", "-zsh"}},
        {11, stat_text(11, "sh", 'S', 10, 6), "/bin/sh\0-c\0cd /w && \"$HOME/hook.sh\" event\0"s,
         ProcessEntry{10, "sh", "/bin/sh -c cd /w && \"$HOME/hook.sh\" event"}},
        {12, stat_text(12, "codex", 'S', 1, 7), "/opt/codex/bin/codex\0app-server\0--managed-daemon\0"s,
         ProcessEntry{1, "codex", "/opt/codex/bin/codex app-server --managed-daemon"}},
        {13, stat_text(13, "kworker/0:1-ev", 'I', 2, 8), "", ProcessEntry{2, "kworker/0:1-ev", "kworker/0:1-ev"}},
        {14, stat_text(14, "a) (b", 'S', 1, 9), "x\0"s, ProcessEntry{1, "x", "x"}},
        {15, stat_text(15, "Web Content", 'S', 12, 9), "/usr/lib/app/Web Content\0"s,
         ProcessEntry{12, "Web Content", "/usr/lib/app/Web Content"}},
        {16, "16 (cut", "x\0"s, std::nullopt},
        {17, "17 (x) S 1 2 3", "x\0"s, std::nullopt},  // too few fields
    };
    for (const Case& c : cases) {
        const auto dir = proc / std::to_string(c.pid);
        std::filesystem::create_directories(dir);
        testing::write_text(dir / "stat", c.stat);
        testing::write_text(dir / "cmdline", c.cmdline);
    }
    std::filesystem::create_directories(proc / "self");
    // A folder with no stat, like one for a process that exits mid-scan, and the non-numeric
    // "self" folder both add no entry.
    std::filesystem::create_directories(proc / "18");  // ended while the folder was read: no stat
    // A plain file at the root, like the real uptime file, is ignored.
    testing::write_text(proc / "uptime", "1.0 2.0\n");

    const auto table = read_proc_table(proc.path());
    ASSERT_TRUE(table.has_value());
    for (const Case& c : cases) {
        const auto found = table->find(c.pid);
        if (!c.entry) {
            EXPECT_EQ(found, table->end()) << c.pid;
            continue;
        }
        ASSERT_NE(found, table->end()) << c.pid;
        EXPECT_EQ(found->second, *c.entry) << c.pid;
    }
    // Only pids 10 to 15 count; 16 and 17 have stat lines too short to read.
    EXPECT_EQ(table->size(), 6u);
    // The stat name is kept whole from after the first "(" to the last ")", and a zombie state
    // still parses.
    EXPECT_EQ(parse_proc_stat(stat_text(14, "a) (b", 'Z', 1, 9)), (ProcStat{"a) (b", 'Z', 1, 9}));
    // A missing root yields no table at all, not an empty one, so callers can tell "no /proc" from
    // "no processes".
    EXPECT_FALSE(read_proc_table(proc / "missing").has_value());
}

// The second root does not exist, so that pass exercises the "ps" fallback; both must agree on
// this process's parent and name.
TEST(ProcessListing, RealListsThisProcessUnderItsParentWithItsPath) {
    testing::TempDir no_proc;
    // /proc, and "ps" where there is none.
    for (const std::filesystem::path& root : {kProcRoot, no_proc / "proc"}) {
        const auto table = list_processes(root);
        ASSERT_TRUE(table.has_value()) << root;
        const auto self = table->find(static_cast<std::uint32_t>(::getpid()));
        ASSERT_NE(self, table->end()) << root;
        EXPECT_EQ(self->second.ppid, static_cast<std::uint32_t>(::getppid())) << root;
        EXPECT_EQ(self->second.name, "perivo_tests") << root;
        // The whole path and the arguments, not a name cut to 15 bytes.
        EXPECT_NE(self->second.command.find("/perivo_tests"), std::string::npos) << self->second.command;
    }
}

// 22 and 30/31 climb past sh, zsh, a login "-zsh" and env to node. The nohup at 40 stays because
// its parent is init. The chain of shells from 68 stops at 60, eight steps up, even though bash
// would otherwise be passed. "shx" is not taken for "sh". For 80 only the first word decides.
TEST(ResolveAgentPid, WalksPastWrappersAsFarAsTheRulesAllow) {
    const ProcessTable table = parse_process_listing(
        "10 1 launchd\n"
        "20 10 node\n"
        "21 20 /bin/zsh\n"
        "22 21 /bin/sh\n"  // hook via sh via zsh under node
        "30 20 -zsh\n"
        "31 30 env\n"               // a login shell compares as its bare name
        "40 1 nohup\n"              // a wrapper whose parent is init stays
        "50 20 /usr/bin/python3\n"  // not a wrapper
        "60 20 bash\n 61 60 sh\n 62 61 sh\n 63 62 sh\n 64 63 sh\n 65 64 sh\n 66 65 sh\n 67 66 sh\n 68 67 sh\n"
        "70 20 shx\n"                                                        // names compare whole
        "80 20 /bin/sh -c cd /work/app && /home/u/.perivo/desk/hook.sh\n");  // the name, not the last path
    CoreState core;
    // Each pair maps a reported pid to the pid expected after resolution.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {{22, 20}, {30, 20}, {31, 20}, {40, 40},
                                                                        {50, 50}, {68, 60}, {70, 70}, {80, 20}};
    for (const auto& [raw, _] : cases) {
        Session s = make_session("s" + std::to_string(raw), 1);
        s.rawPid = raw;
        core.sessions.emplace(s.id, s);
    }
    // A reported pid absent from the table stays unresolved, leaving it for a later listing.
    Session unlisted = make_session("unlisted", 1);
    unlisted.rawPid = 999;
    core.sessions.emplace(unlisted.id, unlisted);
    Session resolved = make_session("resolved", 1);
    resolved.rawPid = 22;
    resolved.pid = 5;
    core.sessions.emplace(resolved.id, resolved);

    // Returns true because at least one pid changed.
    EXPECT_TRUE(resolve_agent_pid(core, table));
    for (const auto& [raw, pid] : cases) EXPECT_EQ(core.sessions.at("s" + std::to_string(raw)).pid, pid) << raw;
    EXPECT_EQ(core.sessions.at("unlisted").pid, 0u) << "asks for another listing";
    EXPECT_EQ(core.sessions.at("resolved").pid, 5u) << "a resolved pid is kept";
    // False even though "unlisted" is still unresolved: the result reports changes, not pending
    // work.
    EXPECT_FALSE(resolve_agent_pid(core, table)) << "nothing left to resolve";
}

// "outer" has no session above it, so its link stays empty. "inner" finds outer through zsh and
// replaces its stale link. The search gives up after 32 ancestors: 301 reaches 100 and links, 300
// does not and keeps its old link, as does the unlisted 400.
TEST(LinkParentSessions, SetsAndReplacesButNeverClearsAndStopsAfter32Ancestors) {
    std::string listing = "100 1 node\n101 100 zsh\n102 101 node\n";
    // sh processes 200..232 chained under the agent 100: 100 is the 33rd ancestor of 300, the 32nd of 301.
    for (std::uint32_t p = 200; p < 233; ++p)
        listing += std::to_string(p) + " " + std::to_string(p == 200 ? 100 : p - 1) + " sh\n";
    listing += "300 231 node\n301 230 node\n";
    const ProcessTable table = parse_process_listing(listing);
    CoreState core;
    const auto add = [&](const std::string& id, std::uint32_t pid, std::string parent = "") {
        Session s = make_session(id, 1);
        s.pid = pid;
        s.parentId = std::move(parent);
        core.sessions.emplace(id, s);
    };
    add("outer", 100);
    add("inner", 102, "stale");  // replaced
    add("far", 300, "kept");     // 33rd ancestor: no result, link kept
    add("near", 301);            // 32nd ancestor: found
    add("gone", 400, "kept");    // not listed
    // True because at least one link was set or replaced; the second call finds nothing new.
    EXPECT_TRUE(link_parent_sessions(core, table));
    EXPECT_EQ(core.sessions.at("outer").parentId, "");
    EXPECT_EQ(core.sessions.at("inner").parentId, "outer");
    EXPECT_EQ(core.sessions.at("far").parentId, "kept");
    EXPECT_EQ(core.sessions.at("near").parentId, "outer");
    EXPECT_EQ(core.sessions.at("gone").parentId, "kept");
    EXPECT_FALSE(link_parent_sessions(core, table));
}

// The trailing "; true" keeps sh from exec'ing sleep, so sleep is a separate child of the shell.
// The outer session's reported pid is the shell, which resolves past it to this test process. The
// inner sleep is not a wrapper and keeps its own pid, and it gets linked under outer because this
// process is its ancestor.
TEST(Reconciler, FindsTheAgentAboveItsShellAndLinksTheSessionStartedInside) {
    AppFixture f;
    // This test process stands for an agent; the shell it runs starts a
    // second "agent" (sleep) whose hook reports the sleep's own id.
    ChildProcess shell({"/bin/sh", "-c", "sleep 600; true"});
    ASSERT_NE(shell.pid(), 0u);
    const std::uint32_t inner = listed_child_of(shell.pid());
    ASSERT_NE(inner, 0u);
    put(f, session("outer", "claude", shell.pid()));
    put(f, session("inner", "claude", inner));

    ReconcilerState state(f.app().engine());
    // The sleep is killed only after the cycle, so the cycle saw it alive; no ChildProcess owns
    // it, hence the explicit kill.
    run_reconciler_cycle(state);
    ::kill(static_cast<pid_t>(inner), SIGKILL);

    EXPECT_EQ(get(f, "outer").pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(get(f, "inner").pid, inner);
    EXPECT_EQ(get(f, "inner").parentId, "outer");
    // Both sessions changed in one cycle but produce a single broadcast.
    EXPECT_EQ(broadcasts(f), 1u);
}

// Terminal, detached ("?") and plain sessions all end once their process is gone, while one with
// no reported pid is never ended. Ending also resets a waiting session to idle and clears
// `waitingSinceMs`.
TEST(Reconciler, EndsASessionWhenItsAgentProcessExits) {
    testing::LanguageScope english(true);
    AppFixture f;
    ChildProcess codex({"sleep", "600"});
    ChildProcess agy({"sleep", "600"});
    ChildProcess claude({"sleep", "600"});
    Session in_terminal = session("codex-tty", "codex", codex.pid());
    in_terminal.term.tty = "pts/3";
    in_terminal.status = SessionStatus::Waiting;
    in_terminal.waitingSinceMs = 5;
    put(f, in_terminal);
    Session detached = session("agy-detached", "agy", agy.pid());
    detached.term.tty = "?";
    put(f, detached);
    put(f, session("claude", "claude", claude.pid()));
    put(f, session("no-pid", "codex", 0));

    ReconcilerState state(f.app().engine());
    // The first cycle resolves pids while every sleep is alive, so nothing ends yet.
    run_reconciler_cycle(state);
    EXPECT_EQ(get(f, "codex-tty").endedMs, 0u);
    EXPECT_EQ(get(f, "agy-detached").endedMs, 0u);
    EXPECT_EQ(get(f, "codex-tty").pid, codex.pid());

    codex.stop();
    agy.stop();
    claude.stop();
    f.clear_lines();
    const std::uint64_t before = now_ms();
    run_reconciler_cycle(state);
    const Session ended = get(f, "codex-tty");
    EXPECT_GE(ended.endedMs, before);
    EXPECT_EQ(ended.status, SessionStatus::Idle);
    EXPECT_EQ(ended.waitingSinceMs, 0u);
    EXPECT_GE(get(f, "agy-detached").endedMs, before);
    EXPECT_GE(get(f, "claude").endedMs, before);
    EXPECT_EQ(get(f, "no-pid").endedMs, 0u);
    // All three endings go out in one broadcast.
    EXPECT_EQ(broadcasts(f), 1u);
}

// `now` is 10,000,000 ms and `lastMs` is `now` minus `silent_ms`. Process 10 is labelled "Codex
// app", 11 "Codex app server", and 12 is another app bundle labelled "App". An idle app session
// ends after more than 600,000 ms of silence, a waiting one after more than 3,600,000 (exactly
// 3,600,000 stays), and a working one does not end. A terminal session gets no label, and an
// unlisted pid (14) ends at once.
TEST(EndStaleSessions, LabelsAppSessionsAndEndsThemOnlyWhenQuiet) {
    const std::uint64_t now = 10'000'000;
    const ProcessTable table = parse_process_listing(
        "10 1 /Applications/Codex.app/Contents/MacOS/Codex\n"
        "11 1 /opt/Tools.app/Contents/Resources/codex app-server\n"
        "12 1 /Applications/Other.app/Contents/MacOS/Other\n"
        "13 1 codex\n");
    struct Case {
        std::uint32_t pid;
        const char* tty;
        std::uint64_t silent_ms;
        const char* status;
        bool english;
        SessionEnv env;
        bool ended;
    };
    const std::vector<Case> cases = {
        {10, "", 0, "working", true, {"app", "Codex app"}, false},
        {10, "??", 0, "working", false, {"app", "Codex 앱"}, false},
        {11, "", 0, "working", true, {"app", "Codex app server"}, false},
        {12, "", 0, "working", true, {"app", "App"}, false},
        {10, "", 600'001, "idle", true, {"app", "Codex app"}, true},
        {10, "", 600'001, "working", true, {"app", "Codex app"}, false},
        {10, "", 3'600'001, "waiting", true, {"app", "Codex app"}, true},
        {10, "", 3'600'000, "waiting", true, {"app", "Codex app"}, false},
        {13, "", 99'000'000, "idle", true, {}, false},       // listed, no app: left alone
        {10, "pts/1", 99'000'000, "idle", true, {}, false},  // a terminal: only its exit ends it
        {14, "pts/1", 0, "working", true, {}, true},
    };
    for (const Case& c : cases) {
        testing::LanguageScope language(c.english);
        CoreState core;
        // Clamps `lastMs` to 0 when the silence exceeds `now`, e.g. 99,000,000 ms.
        Session s = make_session("s", now > c.silent_ms ? now - c.silent_ms : 0);
        s.agent = AgentKind::Codex;
        s.rawPid = c.pid;
        s.status = testing::session_status(c.status);
        s.term.tty = c.tty;
        core.sessions.emplace("s", s);
        const bool changed = end_stale_sessions(core, table, now);
        const Session& after = core.sessions.at("s");
        const std::string what =
            std::to_string(c.pid) + " " + c.tty + " " + std::to_string(c.silent_ms) + " " + c.status;
        EXPECT_EQ(after.env, c.env) << what;
        EXPECT_EQ(after.endedMs, c.ended ? now : 0) << what;
        // A change is reported when the session ended or got a label, e.g. case 12 is labelled
        // "App" without ending.
        EXPECT_EQ(changed, c.ended || !(c.env == SessionEnv{})) << what;
        // Rerunning on the same table must change nothing, so labels and endings are idempotent.
        EXPECT_FALSE(end_stale_sessions(core, table, now)) << what << ": a second pass changes nothing";
    }
}

// The label is rebuilt in the current language on every pass: switching to Korean relabels an
// already-labelled session and counts as a change.
TEST(EndStaleSessions, AnAppLabelFollowsTheLanguage) {
    const ProcessTable table = parse_process_listing("10 1 /Applications/Codex.app/Contents/MacOS/Codex\n");
    CoreState core;
    Session s = make_session("s", 1000);
    s.agent = AgentKind::Codex;
    s.pid = 10;
    core.sessions.emplace("s", s);
    {
        testing::LanguageScope english(true);
        EXPECT_TRUE(end_stale_sessions(core, table, 1000));
    }
    testing::LanguageScope korean(false);
    EXPECT_TRUE(end_stale_sessions(core, table, 1000));
    EXPECT_EQ(core.sessions.at("s").env, (SessionEnv{"app", "Codex 앱"}));
    EXPECT_FALSE(end_stale_sessions(core, table, 1000));
}

// A zombie counts as gone even though it is still listed. `waitid` with `WNOWAIT` waits for its
// exit without reaping it, so the cycle runs while it is still a zombie.
TEST(Reconciler, ClaudeCodeSessionEndsOnceItsAgentProcessIsGone) {
    AppFixture f;
    ChildProcess alive({"sleep", "600"});
    ChildProcess reaped({"sleep", "600"});
    ChildProcess zombie({"sleep", "600"});  // killed, but its parent has not reaped it
    const std::vector<std::pair<std::string, ChildProcess*>> agents = {
        {"alive", &alive}, {"reaped", &reaped}, {"zombie", &zombie}};
    for (const auto& [id, child] : agents) {
        Session s = session(id, "claude", child->pid());
        s.status = SessionStatus::Waiting;
        s.waitingSinceMs = 5;
        put(f, s);
    }
    ReconcilerState state(f.app().engine());
    run_reconciler_cycle(state);
    for (const auto& [id, child] : agents) {
        EXPECT_EQ(get(f, id).pid, child->pid()) << id;
        EXPECT_EQ(get(f, id).endedMs, 0u) << id;
    }

    reaped.stop();
    ::kill(static_cast<pid_t>(zombie.pid()), SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie.pid()), &info, WEXITED | WNOWAIT), 0);
    f.clear_lines();
    const std::uint64_t before = now_ms();
    run_reconciler_cycle(state);
    for (const char* id : {"reaped", "zombie"}) {
        const Session ended = get(f, id);
        EXPECT_GE(ended.endedMs, before) << id;
        EXPECT_EQ(ended.status, SessionStatus::Idle) << id;
        EXPECT_EQ(ended.waitingSinceMs, 0u) << id;
    }
    EXPECT_EQ(get(f, "alive").endedMs, 0u);
    EXPECT_EQ(get(f, "alive").status, SessionStatus::Waiting);
    EXPECT_EQ(broadcasts(f), 1u);
    // The ended sessions trigger no further broadcast on a later cycle.
    run_reconciler_cycle(state);
    EXPECT_EQ(broadcasts(f), 1u) << "an ended session is left alone";
}

// An agent that was gone before any listing saw it (a short-lived agent, or
// a pid that had already exited when its event came) cannot be resolved by
// a later one: the session ends, and no listing is made for it again.
TEST(Reconciler, ASessionWhoseAgentWasGoneBeforeItWasFoundEnds) {
    // The exited process is stopped before its session is added, so the very first cycle can never
    // find it. That session is ended in the same cycle, while the live one resolves.
    AppFixture f;
    ChildProcess alive({"sleep", "600"});
    ChildProcess exited({"sleep", "600"});
    const std::uint32_t exited_pid = exited.pid();
    exited.stop();
    Session gone = session("gone", "claude", exited_pid);
    gone.status = SessionStatus::Working;
    put(f, gone);
    put(f, session("alive", "claude", alive.pid()));

    ReconcilerState state(f.app().engine());
    const std::uint64_t before = now_ms();
    run_reconciler_cycle(state);
    EXPECT_GE(get(f, "gone").endedMs, before);
    EXPECT_EQ(get(f, "gone").status, SessionStatus::Idle);
    EXPECT_EQ(get(f, "alive").pid, alive.pid());
    EXPECT_EQ(get(f, "alive").endedMs, 0u);
    // With one session resolved and the other ended, no further listing is needed.
    EXPECT_FALSE(needs_process_listing(*f.engine().core->lock())) << "nothing is left to look for";
}

// Only a process reported before the listing was asked for, and still the
// session's, counts as gone when the listing lacks it.
TEST(EndUnresolvedGoneSessions, OnlyTheProcessAskedAbout) {
    // Only pid 200 was asked about, for "s", and it is missing from the table. The session ends
    // only if it still reports 200, is unresolved and has not ended. A later event naming another
    // pid, a resolution in between, or an earlier end each keep it. The "dismissed" entry names no
    // session and is ignored.
    const ProcessTable table = {{1, {0, "init", "init"}}, {300, {1, "claude", "claude"}}};
    struct Case {
        std::string what;
        std::uint32_t raw_pid_now, pid_now;
        std::uint64_t ended_ms;
        bool ends;
    };
    const std::vector<Case> cases = {
        {"still the unlisted process", 200, 0, 0, true},
        {"a later event named another process", 201, 0, 0, false},
        {"a later event named a listed process", 300, 0, 0, false},
        {"resolved meanwhile", 200, 300, 0, false},
        {"already ended", 200, 0, 7, false},
    };
    for (const Case& c : cases) {
        CoreState core;
        Session s = session("s", "claude", c.raw_pid_now, c.pid_now);
        s.endedMs = c.ended_ms;
        core.sessions.emplace("s", s);
        EXPECT_EQ(end_unresolved_gone_sessions(core, table, {{"s", 200}, {"dismissed", 200}}, 1000), c.ends)
            << c.what;
        // An ending stamps the passed time 1000; otherwise `endedMs` is left as it was.
        EXPECT_EQ(core.sessions.at("s").endedMs, c.ends ? 1000u : c.ended_ms) << c.what;
    }
}

// A /proc-like folder stands in where a real process cannot: the agent's pid
// taken over by a later process.
TEST(Reconciler, AReusedPidIsNotTakenForTheAgentAndAHookEventRevives) {
    AppFixture f;
    testing::TempDir proc;
    std::filesystem::create_directories(proc / "4242");
    const auto run_as = [&](std::uint64_t start) {
        testing::write_text(proc / "4242/stat", stat_text(4242, "claude", 'S', 1, start));
    };
    put(f, session("s", "claude", 4242, 4242));
    ReconcilerState state(f.app().engine());
    // Points process reads at the temporary folder instead of the real /proc.
    state.procRoot = proc.path();

    run_as(100);
    run_reconciler_cycle(state);
    run_reconciler_cycle(state);
    EXPECT_EQ(get(f, "s").endedMs, 0u);
    run_as(555);
    run_reconciler_cycle(state);
    EXPECT_NE(get(f, "s").endedMs, 0u) << "another process now has the pid";

    {
        auto core = f.engine().core->lock();
        TerminalContext term;
        term.agentPid = 4242;
        (void)apply_hook_event(*core, testing::payload(R"({"session_id":"s","hook_event_name":"UserPromptSubmit"})"),
                               term, now_ms());
    }
    ASSERT_EQ(get(f, "s").endedMs, 0u);
    run_reconciler_cycle(state);
    run_reconciler_cycle(state);
    EXPECT_EQ(get(f, "s").endedMs, 0u) << "the revived session's process is the one now running";
    EXPECT_EQ(get(f, "s").status, SessionStatus::Working);
}

// The shared background server a Codex CLI runs its hooks from, as the real
// /proc shows it: no terminal, hooks through "/bin/sh -c".
TEST(Reconciler, AnAppServerWithoutATerminalGetsItsLabelAndEndsByTheIdleRules) {
    testing::LanguageScope english(true);
    AppFixture f;
    ChildProcess server(
        {"bash", "-c",
         "exec -a '/opt/codex/bin/codex app-server --managed-daemon' sh -c '/bin/sh -c \"sleep 600; true\"; true'"});
    const std::uint32_t hook_shell = listed_child_of(server.pid());
    ASSERT_NE(hook_shell, 0u);
    Session s = session("codex", "codex", hook_shell);
    s.term.tty = "?";
    put(f, s);

    ReconcilerState state(f.app().engine());
    run_reconciler_cycle(state);
    EXPECT_EQ(get(f, "codex").pid, server.pid()) << "the hook's shell is walked past";
    EXPECT_EQ(get(f, "codex").env, (SessionEnv{"app", "Codex app server"}));
    EXPECT_EQ(get(f, "codex").endedMs, 0u) << "its process lives";

    {
        auto core = f.engine().core->lock();
        // Pushes the last activity just past ten minutes back so the idle rule applies on the next
        // cycle.
        core->sessions.at("codex").lastMs = now_ms() - 600'001;
    }
    run_reconciler_cycle(state);
    EXPECT_NE(get(f, "codex").endedMs, 0u) << "idle for more than ten minutes";
}

// Where there is no /proc, "ps" gives the list.
class StandInPs : public ::testing::Test {
protected:
    void SetUp() override { f_.env().set("PATH", bin_.path().string() + ":" + std::getenv("PATH")); }
    // A `procRoot` that does not exist forces the listing to go through "ps".
    ReconcilerState state() {
        ReconcilerState state(f_.app().engine());
        state.procRoot = bin_ / "no-proc";
        return state;
    }
    void write_ps(const std::string& body) {
        testing::write_script(bin_ / "ps", "echo run >> '" + (bin_ / "runs").string() + "'\n" + body);
    }
    std::size_t runs() {
        const std::string text = testing::read_text(bin_ / "runs");
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    testing::TempDir bin_;
    AppFixture f_;
};

// A resolved Claude session, one with no reported pid, and an ended one need no listing, so "ps"
// never runs. A live Codex session, even one already resolved, does need a listing, which is why
// adding one makes "ps" run once.
TEST_F(StandInPs, NoListingWhileEveryClaudeSessionIsResolved) {
    write_ps("echo '1 0 init'\n");
    Session resolved = session("a", "claude", 50, 40);
    put(f_, resolved);
    put(f_, session("no-pid", "claude", 0));
    Session ended = session("ended", "codex", 60);
    ended.endedMs = 1;
    put(f_, ended);
    ReconcilerState state = this->state();
    run_reconciler_cycle(state);
    EXPECT_EQ(runs(), 0u);
    EXPECT_EQ(get(f_, "a").endedMs, 0u) << "without /proc no process can be told gone";
    put(f_, session("codex", "codex", 0, 70));
    run_reconciler_cycle(state);
    EXPECT_EQ(runs(), 1u);
}

// The listing lacks pid 50, so the unresolved session ends. After that no cycle asks for a listing
// again.
TEST_F(StandInPs, AnUnresolvedSessionIsListedForOnlyUntilItsProcessIsKnownGone) {
    write_ps("echo '1 0 init'\n");
    put(f_, session("claude", "claude", 50));
    ReconcilerState state = this->state();
    run_reconciler_cycle(state);
    EXPECT_EQ(runs(), 1u);
    EXPECT_NE(get(f_, "claude").endedMs, 0u);
    run_reconciler_cycle(state);
    run_reconciler_cycle(state);
    EXPECT_EQ(runs(), 1u) << "an ended session asks for no listing";
}

TEST_F(StandInPs, AFailingOrHangingListingChangesNothing) {
    // One body prints a line and then fails, the other hangs for ten seconds. The cycle must
    // return within five seconds either way, and the failing run's output is not used: had it
    // been, pid 70 would have been resolved.
    for (const std::string body : {"echo '70 1 codex'\nexit 1\n", "exec sleep 10\n"}) {
        write_ps(body);
        Session s = session("codex", "codex", 70);
        s.term.tty = "pts/1";
        put(f_, s);
        f_.clear_lines();
        ReconcilerState state = this->state();
        const auto started = std::chrono::steady_clock::now();
        run_reconciler_cycle(state);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << body;
        // The whole session, not just its end time, is compared to what was put, and no broadcast
        // is made.
        EXPECT_EQ(get(f_, "codex"), s) << body;
        EXPECT_EQ(broadcasts(f_), 0u) << body;
    }
    // Each body ran exactly once, so a failed or hung listing is not retried within the cycle.
    EXPECT_EQ(runs(), 2u);
}

}  // namespace
}  // namespace perivo
