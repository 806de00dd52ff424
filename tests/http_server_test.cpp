// The embedded HTTP server over real sockets: loopback TCP and a Unix-domain
// socket in a temporary folder, driven by raw clients and by curl.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <future>
#include <mutex>
#include <thread>

#include "engine/http_server.hpp"
#include "base/command_runner.hpp"
#include "support/idle_connections.hpp"
#include "support/test_env.hpp"

extern char** environ;

namespace perivo {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

const bool kSigpipeIgnored = [] {
    std::signal(SIGPIPE, SIG_IGN);  // as the program does
    return true;
}();

constexpr std::size_t MiB = 1024 * 1024;

// --- Raw clients ----------------------------------------------------------------

// Client sockets never wait longer than this, so a server that stalls fails a
// test instead of hanging it.
void set_client_timeouts(int fd) {
    const timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int tcp_connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    set_client_timeouts(fd);
    return fd;
}

class Client {
public:
    explicit Client(int fd) : fd_(fd) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    int fd() const { return fd_; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Exactly `n` bytes, or fewer when the connection ends or stalls first.
    std::string read_exactly(std::size_t n) {
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        out.resize(got);
        return out;
    }

    struct Reply {
        std::string bytes;
        bool closed = false;  // the server ended the connection (EOF or reset), not a stall
    };
    Reply read_to_end() {
        Reply reply;
        char buf[16384];
        for (;;) {
            const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
            if (r > 0) {
                reply.bytes.append(buf, static_cast<std::size_t>(r));
                continue;
            }
            reply.closed = r == 0 || errno == ECONNRESET;
            return reply;
        }
    }

private:
    int fd_;
};

// --- A server under test -------------------------------------------------------

enum class Transport { Tcp, Unix };

std::string transport_name(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::Tcp ? "Tcp" : "Unix";
}

struct Listening {
    explicit Listening(Transport transport, std::size_t body_limit = MiB,
                       std::chrono::milliseconds read_timeout = HttpServer::kDefaultReadTimeout)
        : transport(transport) {
        auto bound = transport == Transport::Tcp ? HttpServer::bind_tcp("127.0.0.1", 0, body_limit, read_timeout)
                                                 : HttpServer::bind_unix(socket_path(), body_limit, read_timeout);
        if (bound.ok()) {
            server = std::move(bound.value());
        } else {
            ADD_FAILURE() << bound.error().text();
        }
    }

    std::filesystem::path socket_path() const { return dir / "test.sock"; }

    int connect() const {
        if (transport == Transport::Tcp) return tcp_connect(server->port());
        const auto fd = unix_socket_connect(socket_path());
        if (!fd.ok()) return -1;
        set_client_timeouts(*fd);
        return *fd;
    }

    // curl's arguments that reach `target` on this server.
    std::vector<std::string> curl_url(const std::string& target) const {
        if (transport == Transport::Tcp) return {"http://127.0.0.1:" + std::to_string(server->port()) + target};
        return {"--unix-socket", socket_path().string(), "http://localhost" + target};
    }

    Transport transport;
    TempDir dir;
    std::unique_ptr<HttpServer> server;
};

// The listener's side: a thread taking requests one at a time and answering
// them with `handle`, keeping every request it saw.
class Serving {
public:
    using Handler = std::function<void(PendingRequest&)>;

    Serving(HttpServer& server, Handler handle) : server_(server) {
        thread_ = std::thread([this, handle = std::move(handle)] {
            while (auto request = server_.recv()) {
                {
                    std::lock_guard lock(mutex_);
                    seen_.push_back(request->request());
                }
                handle(*request);
            }
        });
    }
    ~Serving() {
        server_.shutdown();
        thread_.join();
    }

    std::vector<HttpRequest> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    HttpServer& server_;
    std::mutex mutex_;
    std::vector<HttpRequest> seen_;
    std::thread thread_;
};

// recv() for tests: a request the server never delivers fails the test (and
// shuts the server down) instead of hanging it. Generous: a sanitizer build
// on a loaded machine has taken over 10 s to deliver a request.
std::optional<PendingRequest> next_request(HttpServer& server) {
    auto pending = std::async(std::launch::async, [&server] { return server.recv(); });
    if (pending.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "no request delivered";
        server.shutdown();
    }
    return pending.get();
}

void answer_with_target(PendingRequest& r) { r.respond_text(200, r.request().target); }

Result<CommandOutput, Error> curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"-sS", "--max-time", "10"});
    return run_command("/usr/bin/curl", args, {}, 20s);
}

std::string patterned(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

class HttpServerTest : public ::testing::TestWithParam<Transport> {};
INSTANTIATE_TEST_SUITE_P(Transports, HttpServerTest, ::testing::Values(Transport::Tcp, Transport::Unix),
                         transport_name);

// --- Requests and answers ------------------------------------------------------

TEST_P(HttpServerTest, DeliversTheRequestAsSent) {
    Listening l(GetParam());
    Client c(l.connect());
    ASSERT_TRUE(
        c.send("PATCH /Hook/?a=%41&b HTTP/1.1\r\n"
               "Host: x\r\n"
               "x-agent:  claude \r\n"
               "X-Tty: caf\xC3\xA9 \xFF\xFE end\r\n"
               "X-Agent: second\r\n"
               "Content-Length: 5\r\n"
               "\r\n"
               "{\"a\":"));
    auto r = next_request(*l.server);
    ASSERT_TRUE(r);
    const HttpRequest& req = r->request();
    EXPECT_EQ(req.method, "PATCH");
    EXPECT_EQ(req.target, "/Hook/?a=%41&b");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Host", "x"},         {"x-agent", "claude"},   {"X-Tty", "caf\xC3\xA9 \xFF\xFE end"},
        {"X-Agent", "second"}, {"Content-Length", "5"},
    };
    ASSERT_EQ(req.headers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(req.headers[i].name, expected[i].first);
        EXPECT_EQ(req.headers[i].value, expected[i].second);
    }
    EXPECT_EQ(req.body, "{\"a\":");
}

TEST_P(HttpServerTest, ChunkedBodyArrivesJoined) {
    Listening l(GetParam());
    Client c(l.connect());
    ASSERT_TRUE(
        c.send("POST /hook HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
               "3\r\n{\"a\r\n4;ext=1\r\n\":1}\r\n0\r\n\r\n"));
    auto r = next_request(*l.server);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->request().body, "{\"a\":1}");
}

TEST_P(HttpServerTest, AnswersCarryTheirHeadersAndCloseTheConnection) {
    struct Case {
        std::string method;
        std::function<void(PendingRequest&)> answer;
        std::string wire;
    };
    const Case cases[] = {
        {"GET", [](PendingRequest& r) { r.respond_text(200, "ok"); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 2\r\n"
         "Connection: close\r\n\r\nok"},
        {"POST", [](PendingRequest& r) { r.respond_text(200, ""); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 0\r\n"
         "Connection: close\r\n\r\n"},
        {"GET", [](PendingRequest& r) { r.respond_empty(404); },
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"HEAD", [](PendingRequest& r) { r.respond_text(200, "ok"); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 2\r\n"
         "Connection: close\r\n\r\n"},
        // The length counts bytes, not characters.
        {"POST", [](PendingRequest& r) { r.respond_text(503, "\xEB\x8B\xA4\xEC\x8B\x9C"); },
         "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 6\r\n"
         "Connection: close\r\n\r\n\xEB\x8B\xA4\xEC\x8B\x9C"},
        {"GET", [](PendingRequest& r) { r.respond_empty(42); },
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        // Only the first answer counts.
        {"GET",
         [](PendingRequest& r) {
             r.respond_empty(404);
             r.respond_text(200, "late");
         },
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
    };
    Listening l(GetParam());
    for (const auto& c : cases) {
        Client client(l.connect());
        ASSERT_TRUE(client.send(c.method + " /x HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto r = next_request(*l.server);
        ASSERT_TRUE(r);
        c.answer(*r);
        const auto reply = client.read_to_end();
        EXPECT_EQ(reply.bytes, c.wire);
        EXPECT_TRUE(reply.closed) << c.wire;
    }
}

TEST_P(HttpServerTest, UnansweredRequestClosesWithoutAnAnswer) {
    Listening l(GetParam());
    Client c(l.connect());
    ASSERT_TRUE(c.send("GET /x HTTP/1.1\r\n\r\n"));
    next_request(*l.server).reset();
    const auto reply = c.read_to_end();
    EXPECT_EQ(reply.bytes, "");
    EXPECT_TRUE(reply.closed);
}

// The answer decided on arrival reaches the client while nobody takes requests
// from the queue; the request still comes out of recv(), and a later answer
// from the caller changes nothing.
TEST_P(HttpServerTest, AnswerOnArrivalDoesNotWaitForTheCaller) {
    Listening l(GetParam());
    l.server->answer_on_arrival([](const HttpRequest& r) -> std::optional<QuickAnswer> {
        if (r.target == "/later") return std::nullopt;
        return QuickAnswer{200, "early " + r.target, true};
    });
    Client quick(l.connect());
    ASSERT_TRUE(quick.send("POST /now HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"));
    const auto reply = quick.read_to_end();
    EXPECT_TRUE(reply.bytes.ends_with("\r\n\r\nearly /now")) << reply.bytes;

    Client later(l.connect());
    ASSERT_TRUE(later.send("GET /later HTTP/1.1\r\n\r\n"));
    auto first = next_request(*l.server);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->request().body, "{}");
    first->respond_text(500, "too late");
    auto second = l.server->try_recv();
    for (int i = 0; i < 200 && !second; ++i) {
        std::this_thread::sleep_for(10ms);
        second = l.server->try_recv();
    }
    ASSERT_TRUE(second);
    second->respond_text(200, "from the caller");
    EXPECT_TRUE(later.read_to_end().bytes.ends_with("from the caller"));
    EXPECT_FALSE(l.server->try_recv());
}

// Held requests are answered from other threads, after the read deadline has
// long passed, and not in the order they came.
TEST_P(HttpServerTest, LateAnswersFromOtherThreadsReachTheirOwnClients) {
    Listening l(GetParam(), MiB, 200ms);
    Client a(l.connect());
    ASSERT_TRUE(a.send("GET /a HTTP/1.1\r\n\r\n"));
    auto ra = next_request(*l.server);
    Client b(l.connect());
    ASSERT_TRUE(b.send("GET /b HTTP/1.1\r\n\r\n"));
    auto rb = next_request(*l.server);
    ASSERT_TRUE(ra && rb);
    ASSERT_EQ(ra->request().target, "/a");
    ASSERT_EQ(rb->request().target, "/b");

    std::thread([&] {
        std::this_thread::sleep_for(600ms);
        rb->respond_text(200, "for b");
    }).join();
    const auto reply_b = b.read_to_end();
    EXPECT_TRUE(reply_b.bytes.ends_with("\r\n\r\nfor b")) << reply_b.bytes;

    std::thread([&] { ra->respond_text(200, "for a"); }).join();
    const auto reply_a = a.read_to_end();
    EXPECT_TRUE(reply_a.bytes.ends_with("\r\n\r\nfor a")) << reply_a.bytes;
}

// --- Slow clients ---------------------------------------------------------------

TEST_P(HttpServerTest, SilentAndTricklingClientsDoNotHoldUpOthers) {
    Listening l(GetParam());
    Serving serving(*l.server, answer_with_target);
    Client silent(l.connect());
    Client trickling(l.connect());
    ASSERT_TRUE(trickling.send("GET /slow HTTP/1.1\r\nHost: "));

    // Both sit open well inside their 10 s deadline while curl gets through;
    // a server reading one connection at a time would keep curl past --max-time.
    auto args = l.curl_url("/quick");
    args.insert(args.begin(), {"--max-time", "5"});
    const auto out = curl(args);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->success) << out->stderr_text;
    EXPECT_EQ(out->stdout_text, "/quick");

    ASSERT_TRUE(trickling.send("x\r\n\r\n"));
    EXPECT_TRUE(trickling.read_to_end().bytes.ends_with("/slow"));
    const auto seen = serving.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/quick");  // in the order the requests were complete
    EXPECT_EQ(seen[1].target, "/slow");
}

TEST_P(HttpServerTest, ReadDeadlineCoversTheWholeRequest) {
    Listening l(GetParam(), MiB, 300ms);
    Serving serving(*l.server, answer_with_target);

    Client silent(l.connect());
    const auto silent_reply = silent.read_to_end();
    EXPECT_TRUE(silent_reply.closed);  // by the server, well before the client's own 5 s
    EXPECT_EQ(silent_reply.bytes, "");

    // A byte every 50 ms keeps the connection busy but never completes the
    // request: the deadline is for the request, not for silence.
    Client trickling(l.connect());
    ASSERT_TRUE(trickling.send("POST /t HTTP/1.1\r\nX-Long: "));
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        if (!trickling.send("a")) break;
        pollfd p{trickling.fd(), POLLIN, 0};
        closed = ::poll(&p, 1, 50) == 1;
    }
    EXPECT_TRUE(closed || trickling.read_to_end().closed);
    EXPECT_TRUE(serving.seen().empty());
}

// At the connection cap the server makes room by closing a connection that
// has sent nothing whole yet, oldest first, instead of leaving newcomers in
// the listen backlog until a read deadline passes. A request held for its
// answer, and a client in the middle of its body, are never the ones closed.
TEST_P(HttpServerTest, IdleConnectionsAtTheCapNeverDelayAWellBehavedClient) {
    Listening l(GetParam());
    std::mutex mutex;
    std::optional<PendingRequest> held;
    Serving serving(*l.server, [&](PendingRequest& r) {
        if (r.request().target != "/held") return answer_with_target(r);
        std::lock_guard lock(mutex);
        held = std::move(r);
    });
    Client waiting(l.connect());
    ASSERT_TRUE(waiting.send("GET /held HTTP/1.1\r\n\r\n"));
    for (int i = 0; i < 500 && serving.seen().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(serving.seen().size(), 1u);
    Client uploading(l.connect());
    ASSERT_TRUE(uploading.send("POST /upload HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345"));

    const auto open_idle = [&](int n) {
        return GetParam() == Transport::Tcp ? testing::open_idle_tcp(l.server->port(), n)
                                            : testing::open_idle_unix(l.socket_path(), n);
    };
    // 300 come and go, then 300 stay.
    ASSERT_EQ(open_idle(300).size(), 300u);
    const auto idle = open_idle(300);
    ASSERT_EQ(idle.size(), 300u);

    auto args = l.curl_url("/quick");
    args.insert(args.begin(), {"-w", " %{time_total}"});
    const auto out = curl(args);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->success) << out->stderr_text;
    const auto space = out->stdout_text.rfind(' ');
    ASSERT_NE(space, std::string::npos) << out->stdout_text;
    EXPECT_EQ(out->stdout_text.substr(0, space), "/quick");
    const double took = std::stod(out->stdout_text.substr(space + 1));
    std::cout << "answer with 300 idle connections open: " << took * 1000 << " ms\n";
    EXPECT_LT(took, 5.0) << "a read deadline of 10 s would show here";

    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(held);
        held->respond_text(200, "still held");
    }
    EXPECT_TRUE(waiting.read_to_end().bytes.ends_with("\r\n\r\nstill held"));
    ASSERT_TRUE(uploading.send("67890"));
    EXPECT_TRUE(uploading.read_to_end().bytes.ends_with("\r\n\r\n/upload"));
}

// The head must come soon after connecting; the body, which may be large,
// has the whole read deadline.
TEST_P(HttpServerTest, HeadMustComeSoonWhileABodyMayTakeLonger) {
    Listening l(GetParam());
    Serving serving(*l.server, [](PendingRequest& r) { r.respond_text(200, r.request().body); });
    const auto start = std::chrono::steady_clock::now();
    Client silent(l.connect());
    Client half_head(l.connect());
    ASSERT_TRUE(half_head.send("POST /x HTTP/1.1\r\nHost: "));
    Client steady(l.connect());
    ASSERT_TRUE(steady.send("POST /x HTTP/1.1\r\nContent-Length: 12\r\n\r\n"));
    auto silent_reply = std::async(std::launch::async, [&] { return silent.read_to_end(); });
    auto half_reply = std::async(std::launch::async, [&] { return half_head.read_to_end(); });
    // A byte every 250 ms: the body is still coming in well after the head's
    // deadline has passed.
    for (const char c : std::string("steady body!")) {
        std::this_thread::sleep_for(250ms);
        ASSERT_TRUE(steady.send(std::string(1, c)));
    }
    EXPECT_TRUE(steady.read_to_end().bytes.ends_with("\r\n\r\nsteady body!"));
    EXPECT_GE(testing::seconds_since(start), 2.5);
    // Closed by the server (not the clients' own 5 s limit), long before the
    // 10 s read deadline.
    for (auto* reply : {&silent_reply, &half_reply}) {
        const auto r = reply->get();
        EXPECT_TRUE(r.closed);
        EXPECT_EQ(r.bytes, "");
    }
    ASSERT_EQ(serving.seen().size(), 1u);
}

// --- Bodies ---------------------------------------------------------------------

TEST_P(HttpServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
    Listening l(GetParam());
    Client c(l.connect());
    ASSERT_TRUE(c.send("POST /hook HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
    // A client that waits for the go-ahead sends nothing more until it comes.
    EXPECT_EQ(c.read_exactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(c.send("{}"));
    auto r = next_request(*l.server);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->request().body, "{}");
    r->respond_text(200, "done");
    EXPECT_TRUE(c.read_to_end().bytes.starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_P(HttpServerTest, BodyLongerThanTheLimitIsCut) {
    constexpr std::size_t kLimit = 1000;
    struct Case {
        const char* name;
        std::size_t length;
        bool chunked;
        bool send_all;  // false: the client sends the first kLimit bytes and waits
    };
    const Case cases[] = {
        {"shorter", 999, false, true},           {"exactly the limit", 1000, false, true},
        {"one more", 1001, false, true},         {"much longer", 300'000, false, true},
        {"longer, chunked", 1500, true, true},   {"the limit, chunked", 1000, true, true},
        {"rest never sent", 5000, false, false},
    };
    Listening l(GetParam(), kLimit);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = patterned(c.length);
        Client client(l.connect());
        std::string head = "POST /hook HTTP/1.1\r\n";
        std::string rest;
        if (c.chunked) {
            head += "Transfer-Encoding: chunked\r\n\r\n";
            for (std::size_t i = 0; i < body.size(); i += 400) {
                const std::string piece = body.substr(i, 400);
                char size[16];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                head += size + piece + "\r\n";
            }
            head += "0\r\n\r\n";
        } else {
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
            head += body.substr(0, c.send_all ? body.size() : kLimit);
        }
        // Sent from a thread: a long body fills the socket buffers until the
        // server reads it, which it does only after the answer.
        std::jthread sender([&] { client.send(head); });
        auto r = next_request(*l.server);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->request().body, body.substr(0, kLimit));
        r->respond_text(200, "{}");
        sender.join();
        // The rest of a cut body is taken off the wire, so the client reads
        // the whole answer instead of a reset.
        const auto reply = client.read_to_end();
        EXPECT_TRUE(reply.bytes.ends_with("\r\n\r\n{}")) << reply.bytes;
        EXPECT_TRUE(reply.closed);
    }
}

// The server stops reading at the limit, so the client's remaining bytes are
// still unread when the answer goes out. Closing over unread bytes resets the
// connection and throws away whatever of the answer the client has not yet
// taken in; a small receive buffer makes sure that is most of it.
TEST_P(HttpServerTest, LongAnswerSurvivesACutBody) {
    Listening l(GetParam(), 1000, 30s);
    Client c(l.connect());
    const int small = 4096;
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string body = patterned(2 * MiB);
    std::jthread sender(
        [&] { c.send("POST /hook HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body); });
    auto r = next_request(*l.server);
    ASSERT_TRUE(r);
    const std::string answer = patterned(64 * 1024);
    r->respond_text(200, answer);
    sender.join();
    const auto reply = c.read_to_end();
    EXPECT_TRUE(reply.closed);
    EXPECT_TRUE(reply.bytes.ends_with("\r\n\r\n" + answer)) << reply.bytes.size() << " bytes";
}

// curl holds a body above 1 MiB back until the server says to go on.
TEST_P(HttpServerTest, CurlSendsALargeBodyAfterTheGoAhead) {
    Listening l(GetParam(), 16 * MiB);
    const std::string body = patterned(2 * MiB);
    Serving serving(*l.server,
                    [&](PendingRequest& r) { r.respond_text(200, r.request().body == body ? "same" : "different"); });
    TempDir dir;
    testing::write_text(dir / "body", body);
    auto args = l.curl_url("/hook");
    args.insert(args.begin(),
                {"-v", "-H", "Content-Type: application/json", "--data-binary", "@" + (dir / "body").string()});
    const auto out = curl(args);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->success) << out->stderr_text;
    EXPECT_EQ(out->stdout_text, "same");
    EXPECT_NE(out->stderr_text.find("< HTTP/1.1 100 Continue"), std::string::npos) << out->stderr_text;
}

TEST_P(HttpServerTest, CurlPostingPastTheLimitStillGetsTheAnswer) {
    Listening l(GetParam(), MiB);
    const std::string body = patterned(3 * MiB);
    Serving serving(*l.server, [&](PendingRequest& r) {
        r.respond_text(200, r.request().body == body.substr(0, MiB) ? "cut" : "not cut");
    });
    TempDir dir;
    testing::write_text(dir / "body", body);
    auto args = l.curl_url("/permission");
    args.insert(args.begin(), {"--data-binary", "@" + (dir / "body").string()});
    const auto out = curl(args);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->success) << out->stderr_text;
    EXPECT_EQ(out->stdout_text, "cut");
}

// --- Bad input --------------------------------------------------------------------

TEST_P(HttpServerTest, MalformedRequestsAreClosedAndNeverDelivered) {
    const std::string cases[] = {
        "GARBAGE\r\n\r\n",
        "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
        "GET / HTTP/1.1\r\nX-Big: " + std::string(200'000, 'a') + "\r\n\r\n",
        "GET / HTTP/1.1\r\nX-Ctl: a\x01z\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        std::string("GET / HTTP/1.1\r\nX-Nul: a\0b\r\n\r\n", 30),
    };
    Listening l(GetParam());
    for (const auto& bad : cases) {
        Client c(l.connect());
        std::jthread sender([&] { c.send(bad); });
        const auto reply = c.read_to_end();
        sender.join();
        EXPECT_TRUE(reply.closed) << bad.substr(0, 40);
        EXPECT_TRUE(reply.bytes.empty() || reply.bytes.starts_with("HTTP/1.1 400 ")) << reply.bytes;
    }
    // Every bad connection has ended, so any of them delivered would come first.
    Client good(l.connect());
    ASSERT_TRUE(good.send("GET /good HTTP/1.1\r\n\r\n"));
    auto r = next_request(*l.server);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->request().target, "/good");
}

// A whole request that does not parse gets the full answer, which the hook
// script's curl shows as an HTTP error rather than a cut connection.
TEST_P(HttpServerTest, AMalformedHeadIsAnsweredWithBadRequest) {
    Listening l(GetParam());
    Client c(l.connect());
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nNo colon here\r\n\r\n"));
    const auto reply = c.read_to_end();
    EXPECT_EQ(reply.bytes, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(reply.closed);
}

// --- Lifecycle ----------------------------------------------------------------------

TEST_P(HttpServerTest, ShutdownWakesRecvAndLeavesTakenRequestsAnswerable) {
    Listening l(GetParam());
    Client c(l.connect());
    ASSERT_TRUE(c.send("GET /taken HTTP/1.1\r\n\r\n"));
    auto taken = next_request(*l.server);
    ASSERT_TRUE(taken);

    bool got_one = true;
    std::thread waiter([&] { got_one = next_request(*l.server).has_value(); });
    std::this_thread::sleep_for(100ms);  // let it block; the test holds either way
    l.server->shutdown();
    waiter.join();
    EXPECT_FALSE(got_one);
    EXPECT_FALSE(next_request(*l.server).has_value());

    taken->respond_text(200, "still answered");
    EXPECT_TRUE(c.read_to_end().bytes.ends_with("still answered"));
}

TEST_P(HttpServerTest, AnsweringAfterTheServerIsGoneDoesNothing) {
    Listening l(GetParam());
    Client c(l.connect());
    ASSERT_TRUE(c.send("GET /x HTTP/1.1\r\n\r\n"));
    auto r = next_request(*l.server);
    ASSERT_TRUE(r);
    l.server.reset();
    const auto reply = c.read_to_end();
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "");
    r->respond_text(200, "too late");
}

// --- Descriptors --------------------------------------------------------------------

// What a child started with fork/exec (no descriptor closing of its own) has open.
std::string child_descriptors() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[1], 1);
    char sh[] = "/bin/sh", c[] = "-c", script[] = "ls -l /proc/$$/fd";
    char* argv[] = {sh, c, script, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(p[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    if (rc != 0) return "spawn failed";
    ::waitpid(pid, nullptr, 0);
    return out;
}

TEST(HttpServerDescriptors, ChildProcessesInheritNoSocket) {
    Listening tcp(Transport::Tcp);
    Listening unix_socket(Transport::Unix);
    // Accepted connections too: each holds a request waiting for its answer.
    Client a(tcp.connect());
    Client b(unix_socket.connect());
    ASSERT_TRUE(a.send("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(b.send("GET / HTTP/1.1\r\n\r\n"));
    auto ra = next_request(*tcp.server);
    auto rb = next_request(*unix_socket.server);
    ASSERT_TRUE(ra && rb);

    const std::string fds = child_descriptors();
    ASSERT_NE(fds.find("0 ->"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("anon_inode:"), std::string::npos) << fds;  // the I/O thread's epoll and eventfd
}

// --- Binding ------------------------------------------------------------------------

TEST(HttpServerBind, ASecondListenerOnTheSamePortIsRefused) {
    auto first = HttpServer::bind_tcp("127.0.0.1", 0, MiB);
    ASSERT_TRUE(first.ok()) << first.error().text();
    const std::uint16_t port = first.value()->port();
    ASSERT_NE(port, 0);
    auto second = HttpServer::bind_tcp("127.0.0.1", port, MiB);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().text(), "Address already in use (os error 98)");
}

TEST(HttpServerBind, PortIsFreeAgainRightAfterTheServerEnds) {
    std::uint16_t port = 0;
    {
        Listening l(Transport::Tcp);
        port = l.server->port();
        Serving serving(*l.server, answer_with_target);
        const auto out = curl(l.curl_url("/once"));
        ASSERT_TRUE(out.ok());
        ASSERT_EQ(out->stdout_text, "/once");
    }
    // The server closed its side first, so its end of the connection lingers
    // in TIME_WAIT; a restarted program must bind all the same.
    auto again = HttpServer::bind_tcp("127.0.0.1", port, MiB);
    EXPECT_TRUE(again.ok()) << again.error().text();
}

TEST(HttpServerBind, FailuresAreTheSystemsText) {
    TempDir dir;
    testing::write_text(dir / "taken", "someone else's file");
    {
        auto stale = HttpServer::bind_unix(dir / "stale.sock", MiB);
        ASSERT_TRUE(stale.ok()) << stale.error().text();
    }
    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    const Case cases[] = {
        {dir / "taken", "Address already in use (os error 98)"},
        {dir / "stale.sock", "Address already in use (os error 98)"},
        {dir / "missing" / "x.sock", "No such file or directory (os error 2)"},
        {dir / std::string(120, 'n'), "File name too long (os error 36)"},
    };
    for (const auto& c : cases) {
        auto r = HttpServer::bind_unix(c.path, MiB);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error().text(), c.error) << c.path;
    }
    // Existing files are the caller's to remove.
    EXPECT_EQ(testing::read_text(dir / "taken"), "someone else's file");
    EXPECT_TRUE(std::filesystem::is_socket(dir / "stale.sock"));

    auto not_ipv4 = HttpServer::bind_tcp("localhost", 0, MiB);
    ASSERT_FALSE(not_ipv4.ok());
    EXPECT_NE(not_ipv4.error().text().find("localhost"), std::string::npos);
}

TEST(UnixSocketConnect, TellsALiveSocketFromAStaleOrMissingOne) {
    TempDir dir;
    const auto path = dir / "p.sock";
    {
        auto server = HttpServer::bind_unix(path, MiB);
        ASSERT_TRUE(server.ok()) << server.error().text();
        const auto fd = unix_socket_connect(path);
        ASSERT_TRUE(fd.ok()) << fd.error();
        EXPECT_NE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0);
        ::close(*fd);
    }
    testing::write_text(dir / "plain", "");
    const std::pair<std::filesystem::path, int> cases[] = {
        {path, ECONNREFUSED},  // the file a server left behind
        {dir / "plain", ECONNREFUSED},
        {dir / "missing", ENOENT},
        {dir / std::string(120, 'n'), ENAMETOOLONG},
    };
    for (const auto& [p, err] : cases) {
        const auto fd = unix_socket_connect(p);
        ASSERT_FALSE(fd.ok()) << p;
        EXPECT_EQ(fd.error(), err) << p;
    }
}

// --- Header lookup --------------------------------------------------------------------

TEST(HeaderValue, FirstMatchIgnoringAsciiCaseTrimmed) {
    const std::vector<HttpHeader> headers = {
        {"content-type", "  application/json \t"},
        {"Content-Type", "text/plain"},
        {"X-Tty", "\xC2\xA0/dev/ttys001\xE3\x80\x80"},  // no-break space, ideographic space
        {"X-Agent-Pid", ""},
        {"X-\xC3\x89t\xC3\xA9", "accented"},
        {"X-Bin", " \xFF\xFE "},
    };
    const std::pair<std::string, std::string> cases[] = {
        {"Content-Type", "application/json"},
        {"CONTENT-TYPE", "application/json"},
        {"X-Tty", "/dev/ttys001"},
        {"X-Agent-Pid", ""},
        {"Content-Typ", ""},  // same prefix, other length
        {"Content-Type2", ""},
        {"Origin", ""},
        {"X-\xC3\xA9t\xC3\xA9", ""},  // letter case folds for ASCII only
        {"X-\xC3\x89t\xC3\xA9", "accented"},
        {"X-Bin", "\xFF\xFE"},
    };
    for (const auto& [name, value] : cases) EXPECT_EQ(header_value(headers, name), value) << name;
    EXPECT_EQ(header_value({}, "Origin"), "");
}

}  // namespace
}  // namespace perivo
