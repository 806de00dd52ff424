// Load figures for the hook intake, on this machine:
//   - the hook round trip (POST to reply) with 16 concurrent clients, median and p99;
//   - events per second sustained over 200 live sessions (posted to processed);
//   - one "sessions" broadcast of 200 sessions at their list limits: the time
//     the session-store lock is held, the time to serialise, the whole call.
// Runs the real listener on a free loopback port with the recording shell.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <malloc.h>
#include <string_view>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <ctime>

#include "app/application_context.hpp"
#include "engine/hook_listener.hpp"
#include "engine/session_broadcast.hpp"
#include "engine/session_snapshot.hpp"
#include "engine/session_table.hpp"
#include "app/app_state.hpp"
#include "support/recording_shell.hpp"
#include "base/clock.hpp"
#include "base/memory_tuning.hpp"

using namespace perivo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 16;
constexpr int kPerClient = 500;
constexpr int kSessions = 200;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// CPU time of the calling thread, page faults included: on a busy machine
// the wall-clock figures also hold the time other processes had the core.
double thread_cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// One POST on a fresh connection; returns false when the answer is not "{}".
bool post(std::uint16_t port, const std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    const std::string request =
        "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "X-Agent: claude\r\nX-Tty: ttys003\r\nX-Term-Program: WezTerm\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return answer.ends_with("\r\n\r\n{}");
}

std::string event(int session, int i) {
    const std::string sid = "bench-" + std::to_string(session);
    if (i % 10 == 0) {
        return R"({"session_id":")" + sid +
               R"(","hook_event_name":"UserPromptSubmit","cwd":"/work/project","prompt":"Refactor the parser and keep the tests green, please"})";
    }
    return R"({"session_id":")" + sid +
           R"(","hook_event_name":"PreToolUse","cwd":"/work/project","tool_name":"Bash","tool_input":{"command":"cargo test --all -- --nocapture )" +
           std::to_string(i) + R"("}})";
}

// 200 sessions with 30 subagents, 50 log lines and 300 tick times each.
void fill_to_limits(CoreState& core) {
    TerminalContext term;
    term.program = "WezTerm";
    term.tty = "ttys001";
    std::uint64_t now = now_ms();
    for (int s = 0; s < kSessions; ++s) {
        const std::string sid = "full-" + std::to_string(s);
        auto apply = [&](Json payload) {
            payload["session_id"] = sid;
            payload["cwd"] = "/work/project-" + std::to_string(s);
            (void)apply_hook_event(core, payload, term, ++now);
        };
        apply({{"hook_event_name", "UserPromptSubmit"}, {"prompt", std::string(200, 'p')}});
        for (int a = 0; a < 30; ++a) {
            apply({{"hook_event_name", "SubagentStart"},
                   {"agent_id", "agent-" + std::to_string(a)},
                   {"agent_type", "Explore"}});
        }
        for (int t = 0; t < 300; ++t) {
            apply({{"hook_event_name", "PreToolUse"},
                   {"tool_name", "Bash"},
                   {"tool_input", {{"command", "run step " + std::to_string(t) + " " + std::string(60, 'x')}}}});
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // --keep-heap: freed memory stays with the process, to show how much of
    // a broadcast's time is the kernel handing out fresh pages.
    if (argc > 1 && std::string_view(argv[1]) == "--keep-heap") {
        mallopt(M_MMAP_THRESHOLD, 256 << 20);
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
    } else {
        tune_allocator();  // as the program does at its start
    }
    std::atomic<std::size_t> broadcasts{0};
    const ApplicationContext context = build_application_context();
    RecordingShell shell(context, [&](const std::string& line) {
        if (line.starts_with("{\"event\":\"sessions\"")) broadcasts.fetch_add(1);
    });
    (void)shell.create_window(context.panel_window);
    (void)shell.tray_create("main", tray_icon(), {});
    AppState state(std::make_shared<Guarded<CoreState>>(), std::make_shared<Guarded<PermissionStore>>(), PanelState{});
    const App app{shell, state};

    auto server = HttpServer::bind_tcp("127.0.0.1", 0, kHookBodyLimit);
    if (!server.ok()) {
        std::fprintf(stderr, "bind failed: %s\n", server.error().text().c_str());
        return 1;
    }
    const std::uint16_t port = server.value()->port();
    if (!start_hook_listener(app.engine(), std::move(server.value()))) return 1;

    // Events are applied in arrival order, so once a marker posted last is in
    // the table, everything before it is too.
    const auto wait_for_session = [&](const std::string& id) {
        while (state.engine.core->lock()->sessions.count(id) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    // Warm up: every session exists before measuring.
    for (int s = 0; s < kSessions; ++s) post(port, event(s, 0));
    post(port, R"({"session_id":"warm","hook_event_name":"SessionStart"})");
    wait_for_session("warm");

    std::vector<std::vector<double>> latencies(kClients);
    std::atomic<int> failures{0};
    const std::size_t before = broadcasts.load();
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            latencies[c].reserve(kPerClient);
            for (int i = 0; i < kPerClient; ++i) {
                const auto t = Clock::now();
                if (!post(port, event((c * kPerClient + i) % kSessions, i + 1))) failures.fetch_add(1);
                latencies[c].push_back(ms_since(t));
            }
        });
    }
    for (auto& t : clients) t.join();
    const double posted_ms = ms_since(start);
    const std::size_t total = static_cast<std::size_t>(kClients) * kPerClient;
    post(port, R"({"session_id":"done","hook_event_name":"SessionStart"})");
    wait_for_session("done");
    const double processed_ms = ms_since(start);

    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::printf("hook round trip, %d clients x %d posts over %d sessions\n", kClients, kPerClient, kSessions);
    std::printf("  median %.3f ms, p99 %.3f ms, max %.3f ms, failures %d\n", percentile(all, 0.5),
                percentile(all, 0.99), percentile(all, 1.0), failures.load());
    std::printf("  all posts answered in %.0f ms; all applied in %.0f ms: %.0f events/s, in %zu broadcasts\n",
                posted_ms, processed_ms, static_cast<double>(total) / (processed_ms / 1000.0),
                broadcasts.load() - before);

    // One full broadcast of 200 sessions at their list limits.
    AppState full(std::make_shared<Guarded<CoreState>>(), std::make_shared<Guarded<PermissionStore>>(), PanelState{});
    fill_to_limits(*full.engine.core->lock());
    const App full_app{shell, full};
    std::vector<double> lock_ms, json_ms, whole_ms, lock_cpu_ms, whole_cpu_ms;
    std::size_t bytes = 0;
    // The same work as a publication, with its storage kept from one round to
    // the next as the publisher keeps it.
    std::vector<Session> copies;
    std::vector<const Session*> order;
    std::string json;
    // Round 0 warms what is kept from one publication to the next and is not
    // counted.
    for (int i = 0; i <= 100; ++i) {
        if (i == 1) {
            for (auto* figures : {&lock_ms, &json_ms, &whole_ms, &lock_cpu_ms, &whole_cpu_ms}) figures->clear();
        }
        auto t = Clock::now();
        double cpu = thread_cpu_ms();
        {
            auto core = full.engine.core->lock();
            copy_sessions(*core, copies);
        }
        lock_ms.push_back(ms_since(t));
        lock_cpu_ms.push_back(thread_cpu_ms() - cpu);
        t = Clock::now();
        sort_sessions(copies, order);
        json.clear();
        append_sessions_json(json, order);
        bytes = json.size();
        json_ms.push_back(ms_since(t));
        // Past the pacing interval, so the call publishes at once.
        std::this_thread::sleep_for(kSessionsInterval + std::chrono::milliseconds(20));
        t = Clock::now();
        cpu = thread_cpu_ms();
        broadcast_sessions(full_app.engine());
        whole_ms.push_back(ms_since(t));
        whole_cpu_ms.push_back(thread_cpu_ms() - cpu);
    }
    std::printf("broadcast of %d sessions at their list limits (%zu bytes of JSON), median and p99 of 100\n", kSessions,
                bytes);
    std::printf(
        "  lock held %.3f ms (p99 %.3f), sort and serialise %.3f ms (p99 %.3f), whole broadcast %.3f ms (p99 %.3f)\n",
        percentile(lock_ms, 0.5), percentile(lock_ms, 0.99), percentile(json_ms, 0.5), percentile(json_ms, 0.99),
        percentile(whole_ms, 0.5), percentile(whole_ms, 0.99));
    std::printf("  thread CPU time: lock held %.3f ms (p99 %.3f), whole broadcast %.3f ms (p99 %.3f)\n",
                percentile(lock_cpu_ms, 0.5), percentile(lock_cpu_ms, 0.99), percentile(whole_cpu_ms, 0.5),
                percentile(whole_cpu_ms, 0.99));
    std::fflush(stdout);
    std::_Exit(0);
}
