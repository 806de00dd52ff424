// A small embedded HTTP/1.1 server for the program's two local listeners (the
// hook listener on 127.0.0.1 and the permission listener on a Unix-domain
// socket). Connections are read concurrently on one internal I/O thread;
// complete requests are handed to the caller one at a time, and each is
// answered once, from any thread, whenever the caller is ready.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace perivo {

struct HttpHeader {
    std::string name;   // as sent, letter case kept
    std::string value;  // as sent (bytes that are not UTF-8 kept), without the surrounding blanks HTTP strips
};

struct HttpRequest {
    std::string method;               // as sent, e.g. "POST"
    std::string target;               // as sent, query included, no decoding
    std::vector<HttpHeader> headers;  // in arrival order, repeats kept
    std::string body;                 // de-chunked; at most the server's body limit
    // The user who made the client's socket (connection_peer_uid), learned
    // while the client still waits for its answer; none when it could not be told.
    std::optional<std::uint32_t> peer_uid{};
};

// One received request and the connection waiting for its answer. Movable, not
// copyable.
class PendingRequest {
public:
    struct Ticket;  // the I/O side's handle on the connection, opaque here

    // Made by the server only: a Ticket cannot be made outside it.
    PendingRequest(HttpRequest request, std::unique_ptr<Ticket> ticket);
    PendingRequest(PendingRequest&&) noexcept;
    PendingRequest& operator=(PendingRequest&&) noexcept;
    ~PendingRequest();

    const HttpRequest& request() const { return request_; }

    // Answers with `status` and the text `body` under the header
    // "Content-Type: text/plain; charset=UTF-8", also when the body is empty.
    // Every answer carries Content-Length and "Connection: close", and the
    // connection ends once it is written. To a HEAD request the body itself is
    // left out. A status outside 200..599 is sent as 500. Only the first answer counts; later calls, and calls after
    // the server was destroyed, do nothing. A failed write is not reported: the client has gone. Callable from any
    // thread, but not from two at once.
    void respond_text(unsigned status, std::string body);

    // Answers with `status`, no Content-Type and no body (Content-Length 0);
    // otherwise as respond_text.
    void respond_empty(unsigned status);

    // Destroying an unanswered request closes its connection without an answer.

private:
    void respond(unsigned status, std::string body, bool text);

    HttpRequest request_;
    std::unique_ptr<Ticket> ticket_;
};

// An answer decided from the request alone.
struct QuickAnswer {
    unsigned status = 200;
    std::string body;
    bool text = true;  // respond_text; false: respond_empty
};
using QuickAnswerFn = std::function<std::optional<QuickAnswer>(const HttpRequest&)>;

class HttpServer {
public:
    // Read deadline of one connection: from its acceptance until its whole
    // request (header and body, up to the body limit) has arrived. The head
    // must be in within 2 s of acceptance (or this deadline, when shorter). A
    // client that is silent or trickles its bytes is closed when it passes,
    // and never holds up other clients meanwhile: when the server is at its
    // limit of open connections, a newcomer takes the place of the connection
    // that has waited longest without a whole request; one whose request was
    // delivered (and is perhaps held for an answer) is never closed for it.
    static constexpr std::chrono::milliseconds kDefaultReadTimeout{10'000};

    // Listens on the IPv4 address `ipv4` ("127.0.0.1") and `port` (0 picks a
    // free port; see port()). The address may be reused after a restart
    // (SO_REUSEADDR) but never shared with a running listener (no
    // SO_REUSEPORT), so a second instance of the program fails here with
    // "Address already in use (os error 98)". Failures are the system's text
    // with " (os error N)", or a text naming an address that is not IPv4.
    // `body_limit`: see recv().
    static Result<std::unique_ptr<HttpServer>, Error> bind_tcp(
        std::string_view ipv4, std::uint16_t port, std::size_t body_limit,
        std::chrono::milliseconds read_timeout = kDefaultReadTimeout);

    // Listens on a Unix-domain stream socket created at `path`. An existing file
    // at the path is never removed: binding then fails with the system's text
    // ("Address already in use (os error 98)"), and the caller decides whether
    // the file is stale (unix_socket_connect) and may be removed. The socket file
    // stays when the server ends. The file gets mode 0600 before the socket
    // listens: only its owner can connect. Otherwise as bind_tcp.
    static Result<std::unique_ptr<HttpServer>, Error> bind_unix(
        const std::filesystem::path& path, std::size_t body_limit,
        std::chrono::milliseconds read_timeout = kDefaultReadTimeout);

    // Closes the listening socket and every connection; requests already
    // handed out can no longer be answered. Joins the I/O thread.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Blocks until the next complete request and returns it; requests come in
    // the order they finished arriving. A body longer than the body limit is
    // cut to its first `body_limit` bytes and the request is delivered as soon
    // as those have arrived; the rest is never stored (it is read and dropped
    // while and after the answer is written, so that a client still sending
    // gets to see the answer). "Expect:
    // 100-continue" is answered by the server. Malformed requests are answered
    // 400 (or just closed) and never come here. Requests waiting to be taken
    // hold at most 64 MiB; one that arrives when it does not fit is dropped
    // (closed unanswered, unless answer_on_arrival answered it) with a
    // debug-log line. Returns nullopt once shutdown() was called or the I/O
    // thread failed; it never returns a request after that.
    std::optional<PendingRequest> recv();

    // The next complete request when one is waiting; nullopt at once otherwise.
    std::optional<PendingRequest> try_recv();

    // Answers each request the moment it is complete, on the I/O thread, with
    // what `answer` decides from the request alone (nothing: left to the
    // caller). The request still comes out of recv(), already answered, so a
    // client never waits while the caller is busy with earlier requests.
    void answer_on_arrival(QuickAnswerFn answer);

    // Stops accepting connections and wakes every recv(), which then returns
    // nullopt. Requests received but not yet taken are closed unanswered;
    // requests already taken can still be answered. Callable from any thread,
    // more than once.
    void shutdown();

    // The bound TCP port (useful after binding port 0); 0 for a Unix socket.
    std::uint16_t port() const;

    struct Impl;  // opaque: defined with the I/O code

private:
    explicit HttpServer(std::unique_ptr<Impl> impl);
    // Takes a bound, close-on-exec, non-blocking socket: listens and starts the
    // I/O thread.
    static Result<std::unique_ptr<HttpServer>, Error> start(int fd, std::size_t body_limit,
                                                            std::chrono::milliseconds read_timeout);

    std::unique_ptr<Impl> impl_;
};

// The value of the first header (in arrival order) whose name has the length of
// `name` and equals it ignoring ASCII letter case, trimmed of Unicode white
// space at both ends; "" when no header matches.
std::string header_value(const std::vector<HttpHeader>& headers, std::string_view name);

// Connects a close-on-exec Unix-domain stream socket to `path`. The error is
// the errno, so the caller can tell a stale socket file (ECONNREFUSED) from a
// missing one (ENOENT), from a live listener too busy to take us (EAGAIN: never
// waited for) and from other failures. The caller owns the descriptor, which
// is blocking once connected.
Result<int, int> unix_socket_connect(const std::filesystem::path& path);

}  // namespace perivo
