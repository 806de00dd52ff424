// The HTTP server on Boost.Beast and Boost.Asio. Everything of both libraries
// stays in this file; the header speaks only in standard types.
//
// Threads: one I/O thread owns every socket, timer and parser. Callers meet it
// in two places only: the queue of complete requests (under a mutex), and the
// "gate" through which an answer is posted to the I/O thread from whatever
// thread produced it.
#include "engine/http_server.hpp"

#include "engine/connection_owner.hpp"

#include "base/memory_tuning.hpp"
#include "base/unique_fd.hpp"
#include "base/worker_set.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <list>
#include <mutex>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// GCC with the sanitizers reports a Boost.Optional member of Beast's parser as
// maybe-uninitialized (a false alarm of its own, only with inlining across the
// sanitizer checks); the headers are not ours to change.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#pragma GCC diagnostic pop

#include "base/utf8.hpp"
#include "base/debug_log.hpp"

namespace perivo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using Protocol = asio::generic::stream_protocol;
using Acceptor = asio::basic_socket_acceptor<Protocol>;
using Clock = std::chrono::steady_clock;

// Hook headers are a dozen short lines; this leaves room for long paths while
// refusing a client that streams header bytes without end.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// At most this many connections are open at once, so clients cannot use up
// the process's descriptors. A newcomer at the cap takes the place of a
// connection that has nothing whole to show (see make_room); only when every
// connection has a request in hand does accepting pause (clients wait in the
// listen backlog).
constexpr std::size_t kMaxConnections = 256;
// The request head must be in this soon after the connection was accepted.
// Our clients send it at once, and the hook script gives up after 2 s anyway;
// the body, which can be large, has the whole read deadline.
constexpr std::chrono::milliseconds kHeadTimeout{2'000};
// Requests waiting to be taken hold at most this many bytes; one that does not
// fit is dropped on arrival (after its answer on arrival, if it got one).
constexpr std::size_t kQueueByteLimit = 64 * 1024 * 1024;
// Once this many bytes of requests have gone through the queue, the memory
// they held is handed back to the system the next time the queue runs dry.
constexpr std::size_t kGiveBackAfter = 8 * 1024 * 1024;
// How many connections one wake-up of the listening socket accepts before the
// other ready handlers get their turn.
constexpr int kAcceptBurst = 64;
// Out of descriptors or memory: the listening socket stays readable, so wait
// before trying again instead of spinning.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// An answer is small; a client that does not take it in this time is gone.
constexpr std::chrono::milliseconds kWriteTimeout{10'000};
// Bytes a client sends past its request (the rest of a cut body) are read and
// dropped while the answer goes out (see write_and_close), and after it for at
// most this long and this many bytes.
constexpr std::chrono::milliseconds kLingerTimeout{5'000};
constexpr std::size_t kLingerLimit = 64 * 1024 * 1024;

// The buffer a body is read through.
constexpr std::size_t kBodyReadSize = 64 * 1024;
// The most body memory taken on the word of a Content-Length alone.
constexpr std::uint64_t kReserveLimit = 1024 * 1024;

template <class Body>
std::string wire_bytes(const http::response<Body>& response) {
    std::ostringstream out;
    out << response;
    return std::move(out).str();
}

// Every answer ends its connection. Beast writes the fields in the order they
// are set (Content-Type, Content-Length, Connection), which is the order the
// hook script's curl and our tests have always seen. The body is left out of
// the answer to a HEAD request; its length still says what a GET would get.
std::string answer_bytes(unsigned status, std::string_view content_type, std::string body, bool head) {
    http::response<http::string_body> response;
    response.version(11);
    response.result(status);
    if (!content_type.empty()) {
        response.set(http::field::content_type, beast::string_view(content_type.data(), content_type.size()));
    }
    response.content_length(body.size());
    response.keep_alive(false);
    if (!head) response.body() = std::move(body);
    return wire_bytes(response);
}

// The interim answer to "Expect: 100-continue", and the answer to a request
// that does not parse; the same for every connection, so built once.
const std::string& continue_bytes() {
    static const std::string bytes = wire_bytes(http::response<http::empty_body>(http::status::continue_, 11));
    return bytes;
}

const std::string& bad_request_bytes() {
    static const std::string bytes = answer_bytes(400, {}, {}, false);
    return bytes;
}

Error exception_error(const std::exception& e) {
    if (const auto* se = dynamic_cast<const std::system_error*>(&e)) return Error::from_errno(se->code().value());
    return Error::failed(e.what());
}

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// What a request holds in memory, near enough.
std::size_t request_bytes(const HttpRequest& r) {
    std::size_t n = r.method.size() + r.target.size() + r.body.size();
    for (const auto& h : r.headers) n += h.name.size() + h.value.size();
    return n;
}

// Collects a request as it is parsed: the header fields in arrival order
// (Beast's own field container groups repeated names), and at most `cap`
// bytes of body. Once more body arrives, or the announced length shows that
// more will, parsing stops with `cut` set, so a request is handed on as soon
// as its first `cap` bytes are in, whatever the client still sends.
class RequestParser : public http::basic_parser<true> {
public:
    explicit RequestParser(std::size_t cap) : cap_(cap) {
        header_limit(kHeaderLimit);
        // No limit of Beast's own: the body is cut here instead. Not
        // boost::none, which Boost 1.74 compares as smaller than any length.
        body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    HttpRequest& request() { return request_; }
    bool cut() const { return cut_; }
    bool expects_continue() const { return expects_continue_; }

private:
    void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int version,
                         error_code&) override {
        request_.method = std::string(sv(method));
        request_.target = std::string(sv(target));
        version_ = version;
    }

    void on_response_impl(int, beast::string_view, int, error_code& ec) override {
        ec = http::error::bad_version;  // never called for a request parser
    }

    void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                       error_code&) override {
        if (name == http::field::expect && version_ >= 11 &&
            ascii_iequals(trim_unicode_white_space(sv(value)), "100-continue")) {
            expects_continue_ = true;
        }
        request_.headers.push_back({std::string(sv(name_string)), std::string(sv(value))});
    }

    void on_header_impl(error_code&) override {}

    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override {
        if (!length) return;
        announced_ = *length;
        // Announced is not sent: reserve a little, let the rest grow with the data.
        request_.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({*length, cap_, kReserveLimit})));
        if (*length > cap_ && cap_ == 0) stop(ec);
    }

    std::size_t on_body_impl(beast::string_view body, error_code& ec) override { return take(body, ec); }

    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}

    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
        return take(body, ec);
    }

    void on_finish_impl(error_code&) override {}

    std::size_t take(beast::string_view bytes, error_code& ec) {
        const std::size_t n = std::min(cap_ - request_.body.size(), bytes.size());
        request_.body.append(bytes.data(), n);
        if (n < bytes.size() || (announced_ && *announced_ > cap_ && request_.body.size() == cap_)) stop(ec);
        return n;
    }

    void stop(error_code& ec) {
        cut_ = true;
        ec = http::error::body_limit;  // ends the read; `cut_` tells it from a real error
    }

    const std::size_t cap_;
    HttpRequest request_;
    int version_ = 0;
    bool expects_continue_ = false;
    bool cut_ = false;
    std::optional<std::uint64_t> announced_;
};

// The way from an answering thread to the I/O thread. `io` is cleared (under
// the mutex) before the I/O thread stops, so a late answer is dropped instead
// of being posted to an io_context that is going away.
struct Gate {
    std::mutex mutex;
    asio::io_context* io = nullptr;
};

class Connection;

}  // namespace

struct PendingRequest::Ticket {
    std::shared_ptr<Gate> gate;
    std::weak_ptr<Connection> connection;
    bool answered = false;

    // The answer's bytes, or nullopt to close the connection unanswered.
    void send(std::optional<std::string> bytes) noexcept;
    ~Ticket() { send(std::nullopt); }
};

struct HttpServer::Impl {
    Impl(std::size_t body_limit, std::chrono::milliseconds read_timeout)
        : body_limit(body_limit), read_timeout(read_timeout) {}

    // Declared first, destroyed last: everything below registers with it.
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    Acceptor acceptor{io};
    asio::steady_timer accept_retry{io};
    const std::size_t body_limit;
    const std::chrono::milliseconds read_timeout;
    int family = AF_UNIX;  // of the listening socket, and so of every accepted one
    std::uint16_t port = 0;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    // I/O thread only.
    std::unordered_map<Connection*, std::shared_ptr<Connection>> connections;
    // The connections that may be closed to make room, oldest first in each:
    // `idle` have not sent their whole head yet, or have had their answer
    // written and only wait for the client to close; `uploading` are in the
    // middle of their body. A connection whose request is with the caller is
    // in neither.
    std::list<Connection*> idle;
    std::list<Connection*> uploading;
    bool accepting = true;
    bool accept_paused = false;

    // Shared with recv() and shutdown().
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<PendingRequest> queue;
    std::size_t queued_bytes = 0;  // of the requests in `queue`
    std::size_t passed_bytes = 0;  // of requests taken or dropped since memory was last given back
    bool stopped = false;
    std::shared_ptr<const QuickAnswerFn> quick_answer;

    // The I/O thread.
    WorkerSet thread;

    void start_accepting();
    void on_acceptable(const error_code& ec);
    void add_connection(int fd);
    void make_room();
    void forget(Connection* c);
    void enqueue(PendingRequest request);
    // Under `mutex`.
    std::optional<PendingRequest> take_front();
    // Under `mutex`, which it lets go meanwhile: hands the memory of the
    // requests that went through back to the system once the queue is empty.
    void give_back_memory(std::unique_lock<std::mutex>& lock);
    std::deque<PendingRequest> stop_queue();
    void stop_accepting();
    void io_thread_body() noexcept;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(HttpServer::Impl& server, Protocol::socket socket)
        : server_(server), socket_(std::move(socket)), timer_(server.io) {}

    void start() {
        parser_.emplace(server_.body_limit);
        list_in(&server_.idle);
        arm_deadline(std::min(server_.read_timeout, kHeadTimeout));
        http::async_read_header(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_header(ec); });
    }

    // Runs on the I/O thread with the bytes of the answer, or nullopt when the
    // request was dropped unanswered.
    void answer(std::optional<std::string> bytes) {
        if (phase_ != Phase::Waiting) return;
        if (!bytes) {
            close();
            return;
        }
        write_and_close(std::move(*bytes));
    }

    void close() {
        if (phase_ == Phase::Closed) return;
        auto self = shared_from_this();  // forget() may drop the last owner
        phase_ = Phase::Closed;
        unlist();
        error_code ec;
        timer_.cancel();
        socket_.close(ec);
        server_.forget(this);
    }

private:
    enum class Phase { Reading, Waiting, Answering, Closed };

    bool cut() const { return parser_->cut(); }

    void on_header(const error_code& ec) {
        if (phase_ != Phase::Reading) return;
        if (ec && !cut()) return read_failed(ec);
        if (ec || parser_->is_done()) return deliver();
        list_in(&server_.uploading);
        arm_deadline_at(accepted_ + server_.read_timeout);
        if (parser_->expects_continue()) {
            // Without this curl holds a large body back for a second.
            asio::async_write(socket_, asio::buffer(continue_bytes()),
                              [self = shared_from_this()](const error_code& write_ec, std::size_t) {
                                  if (self->phase_ != Phase::Reading) return;
                                  if (write_ec) return self->close();
                                  self->read_body();
                              });
            return;
        }
        read_body();
    }

    void read_body() {
        // A read takes no more than the buffer's free room, which after a
        // short head is a few hundred bytes: a large body would come in that
        // many small reads.
        buffer_.reserve(kBodyReadSize);
        http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](const error_code& ec, std::size_t) {
            if (self->phase_ != Phase::Reading) return;
            if (ec && !self->cut()) return self->read_failed(ec);
            self->deliver();
        });
    }

    void read_failed(const error_code& ec) {
        // A client that went away, or the deadline: nothing to answer.
        if (ec.category() != http::make_error_code(http::error::end_of_stream).category() ||
            ec == http::error::end_of_stream || ec == http::error::partial_message) {
            return close();
        }
        write_and_close(bad_request_bytes());
    }

    void deliver() {
        phase_ = Phase::Waiting;
        unlist();
        disarm_deadline();  // the answer may take as long as the caller needs
        HttpRequest request = std::move(parser_->request());
        // Now, before the answer: once the connection closes, the client's
        // entry in the socket table no longer names its owner.
        request.peer_uid = connection_peer_uid(socket_.native_handle());
        parser_.reset();
        buffer_ = beast::flat_buffer();
        auto ticket = std::make_unique<PendingRequest::Ticket>();
        ticket->gate = server_.gate;
        ticket->connection = weak_from_this();
        PendingRequest pending(std::move(request), std::move(ticket));
        std::shared_ptr<const QuickAnswerFn> quick;
        {
            std::lock_guard lock(server_.mutex);
            quick = server_.quick_answer;
        }
        if (quick && *quick) {
            try {
                if (std::optional<QuickAnswer> a = (*quick)(pending.request())) {
                    a->text ? pending.respond_text(a->status, std::move(a->body)) : pending.respond_empty(a->status);
                }
            } catch (...) {
                log_caught("http_server");
                // Left for the caller to answer.
            }
        }
        server_.enqueue(std::move(pending));
    }

    // Writes the answer and, at the same time, reads and drops whatever the
    // client still sends (the rest of a cut body). Reading alongside keeps a
    // client that sends its whole body before it reads from blocking against
    // our write; reading on after the write keeps the close from resetting
    // the connection over unread bytes, which would throw away the part of
    // the answer the client has not yet taken in. The connection closes when
    // the answer is out and the client has closed its side, or at the deadline.
    void write_and_close(std::string bytes) {
        phase_ = Phase::Answering;
        unlist();
        out_ = std::move(bytes);
        arm_deadline(kWriteTimeout);
        asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](const error_code& ec, std::size_t) {
            if (self->phase_ != Phase::Answering) return;
            if (ec) return self->close();
            self->written_ = true;
            self->out_ = std::string();
            error_code ignored;
            self->socket_.shutdown(Protocol::socket::shutdown_send, ignored);
            if (self->drained_) return self->close();
            self->list_in(&self->server_.idle);
            self->arm_deadline(kLingerTimeout);
        });
        scratch_.resize(16 * 1024);
        drain();
    }

    void drain() {
        socket_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                    if (self->phase_ != Phase::Answering) return;
                                    self->dropped_ += n;
                                    if (!ec && self->dropped_ <= kLingerLimit) return self->drain();
                                    self->drained_ = true;
                                    if (self->written_) self->close();
                                });
    }

    void arm_deadline(std::chrono::milliseconds after) { arm_deadline_at(Clock::now() + after); }

    void arm_deadline_at(Clock::time_point at) {
        timer_.expires_at(at);
        timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
            if (ec) return;
            const auto self = weak.lock();
            if (!self) return;
            // A wait that completed just before the timer was re-armed.
            if (self->timer_.expiry() > Clock::now()) return;
            self->close();
        });
    }

    // Not cancel(): a wait that has already completed would still close the
    // connection, while a far expiry makes it see that it is stale.
    void disarm_deadline() { timer_.expires_at(asio::steady_timer::time_point::max()); }

    // Puts the connection at the end of one of the server's lists of
    // connections that may be closed to make room, out of any other.
    void list_in(std::list<Connection*>* list) {
        unlist();
        place_ = list->insert(list->end(), this);
        listed_ = list;
    }

    void unlist() {
        if (listed_ == nullptr) return;
        listed_->erase(place_);
        listed_ = nullptr;
    }

    HttpServer::Impl& server_;
    Protocol::socket socket_;
    asio::steady_timer timer_;
    const Clock::time_point accepted_ = Clock::now();
    std::list<Connection*>* listed_ = nullptr;  // see list_in
    std::list<Connection*>::iterator place_;
    beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;
    std::string out_;
    std::vector<char> scratch_;
    std::size_t dropped_ = 0;
    bool written_ = false;
    bool drained_ = false;
    Phase phase_ = Phase::Reading;
};

}  // namespace

// --- PendingRequest -------------------------------------------------------------

// Hands the answer to the I/O thread. The connection is looked up there: only
// that thread may touch it.
void PendingRequest::Ticket::send(std::optional<std::string> bytes) noexcept {
    if (answered) return;
    answered = true;
    try {
        std::lock_guard lock(gate->mutex);
        if (!gate->io) return;
        asio::post(*gate->io, [weak = connection, bytes = std::move(bytes)]() mutable {
            if (const auto c = weak.lock()) c->answer(std::move(bytes));
        });
    } catch (...) {
        log_caught("http_server");
        // Out of memory: the connection ends when the server does.
    }
}

PendingRequest::PendingRequest(HttpRequest request, std::unique_ptr<Ticket> ticket)
    : request_(std::move(request)), ticket_(std::move(ticket)) {}
PendingRequest::PendingRequest(PendingRequest&&) noexcept = default;
PendingRequest& PendingRequest::operator=(PendingRequest&&) noexcept = default;
PendingRequest::~PendingRequest() = default;

void PendingRequest::respond_text(unsigned status, std::string body) { respond(status, std::move(body), true); }

void PendingRequest::respond_empty(unsigned status) { respond(status, {}, false); }

void PendingRequest::respond(unsigned status, std::string body, bool text) {
    if (!ticket_ || ticket_->answered) return;
    try {
        if (status < 200 || status > 599) status = 500;
        ticket_->send(
            answer_bytes(status, text ? "text/plain; charset=UTF-8" : "", std::move(body), request_.method == "HEAD"));
    } catch (...) {
        log_caught("http_server");
        ticket_->send(std::nullopt);
    }
}

// --- HttpServer ----------------------------------------------------------------

void HttpServer::Impl::start_accepting() {
    acceptor.async_wait(Acceptor::wait_read, [this](const error_code& ec) { on_acceptable(ec); });
}

void HttpServer::Impl::on_acceptable(const error_code& ec) {
    if (!accepting) return;
    const auto retry_later = [this] {
        accept_retry.expires_after(kAcceptRetry);
        accept_retry.async_wait([this](const error_code& ec) {
            if (!ec && accepting) start_accepting();
        });
    };
    if (ec) return retry_later();
    for (int i = 0; i < kAcceptBurst; ++i) {
        const bool full = connections.size() >= kMaxConnections;
        if (full && idle.empty() && uploading.empty()) {
            accept_paused = true;  // forget() resumes
            return;
        }
        // accept4 rather than Asio's accept: the descriptor is close-on-exec
        // from its first moment, so a child started meanwhile never inherits it.
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            if (full) make_room();  // only now: there is a newcomer to make room for
            add_connection(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return retry_later();  // EMFILE, ENFILE, ENOBUFS, ENOMEM
    }
    start_accepting();
}

void HttpServer::Impl::add_connection(int fd) {
    Protocol::socket socket(io);
    error_code ec;
    socket.assign(Protocol(family, 0), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    auto c = std::make_shared<Connection>(*this, std::move(socket));
    connections.emplace(c.get(), c);
    c->start();
}

// Closes the connection that has waited longest without a whole request: a
// silent or trickling client never keeps a newcomer waiting, while a request
// in the caller's hands is never lost. A client still sending its body goes
// only when nobody idler is left.
void HttpServer::Impl::make_room() {
    for (auto* list : {&idle, &uploading}) {
        if (list->empty()) continue;
        list->front()->close();
        return;
    }
}

void HttpServer::Impl::forget(Connection* c) {
    connections.erase(c);
    if (accept_paused && accepting && connections.size() < kMaxConnections) {
        accept_paused = false;
        start_accepting();
    }
}

void HttpServer::Impl::enqueue(PendingRequest request) {
    const std::size_t bytes = request_bytes(request.request());
    std::size_t queued_before = 0;
    {
        std::lock_guard lock(mutex);
        if (stopped) return;  // `request` is destroyed outside the lock, which closes it
        if (queue.empty() || queued_bytes + bytes <= kQueueByteLimit) {
            queue.push_back(std::move(request));
            queued_bytes += bytes;
            ready.notify_one();
            return;
        }
        queued_before = queued_bytes;
    }
    // The caller is this far behind: dropped, so that a flood of large
    // requests costs a bounded amount of memory and delays later ones by a
    // bounded time. A request answered on arrival has its answer already.
    const std::string target = utf8_lossy(request.request().target);
    { const PendingRequest dropped = std::move(request); }
    {
        std::lock_guard lock(mutex);
        passed_bytes += bytes;
    }
    debug_log("http_server", Json{{"dropped", target}, {"bytes", bytes}, {"queued", queued_before}});
}

std::optional<PendingRequest> HttpServer::Impl::take_front() {
    if (stopped || queue.empty()) return std::nullopt;
    const std::size_t bytes = request_bytes(queue.front().request());
    queued_bytes -= bytes;
    passed_bytes += bytes;
    PendingRequest request = std::move(queue.front());
    queue.pop_front();
    return request;
}

void HttpServer::Impl::give_back_memory(std::unique_lock<std::mutex>& lock) {
    if (!queue.empty() || passed_bytes < kGiveBackAfter) return;
    passed_bytes = 0;
    std::deque<PendingRequest>().swap(queue);  // empty: no request is closed here
    lock.unlock();
    // The bodies of a burst are freed by now, but the allocator keeps what
    // they took (see base/memory_tuning.hpp); this is the one place that
    // knows a burst has passed.
    release_free_memory();
    lock.lock();
}

std::deque<PendingRequest> HttpServer::Impl::stop_queue() {
    std::deque<PendingRequest> dropped;
    {
        std::lock_guard lock(mutex);
        stopped = true;
        dropped.swap(queue);
        queued_bytes = 0;
    }
    ready.notify_all();
    return dropped;
}

void HttpServer::Impl::stop_accepting() {
    accepting = false;
    error_code ec;
    acceptor.close(ec);
    accept_retry.cancel();
}

void HttpServer::Impl::io_thread_body() noexcept {
    try {
        io.run();  // returns only at stop(): the work guard keeps it busy
        return;
    } catch (...) {
        log_caught("http_server");
    }
    // A handler threw (out of memory): the server fails as a whole rather than
    // go on with a connection or the accept loop silently lost.
    try {
        {
            std::lock_guard lock(gate->mutex);
            gate->io = nullptr;
        }
        stop_queue();
        stop_accepting();
        idle.clear();
        uploading.clear();
        connections.clear();
    } catch (...) {
        log_caught("http_server");
    }
}

namespace {

// Checks `path` for a sockaddr_un, as the kernel would refuse it.
int fill_unix_address(const std::filesystem::path& path, sockaddr_un& addr) {
    const std::string& text = path.native();
    if (text.empty() || text.find('\0') != std::string::npos) return EINVAL;
    if (text.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
    addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, text.data(), text.size());
    return 0;
}

}  // namespace

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
    try {
        shutdown();
        {
            std::lock_guard lock(impl_->gate->mutex);
            impl_->gate->io = nullptr;
        }
        impl_->io.stop();
        impl_->thread.join();
    } catch (...) {
        log_caught("http_server");
    }
    // The members now close the connections, then the listening socket, and
    // last the io_context with whatever handlers it still holds.
}

Result<std::unique_ptr<HttpServer>, Error> HttpServer::start(int fd, std::size_t body_limit,
                                                             std::chrono::milliseconds read_timeout) {
    UniqueFd guard(fd);
    if (::listen(fd, SOMAXCONN) != 0) return fail(Error::from_errno(errno));
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(Error::from_errno(errno));
    auto impl = std::make_unique<Impl>(body_limit, read_timeout);
    impl->family = addr.ss_family;
    if (addr.ss_family == AF_INET) impl->port = ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    error_code ec;
    impl->acceptor.assign(Protocol(addr.ss_family, 0), fd, ec);
    if (ec) return fail(Error::from_errno(ec.value()));
    guard.release();
    impl->gate->io = &impl->io;
    impl->start_accepting();
    std::unique_ptr<HttpServer> server(new HttpServer(std::move(impl)));
    Impl* raw = server->impl_.get();
    // Named by the socket it serves: the hook port, or the permission socket.
    const ThreadName name = raw->family == AF_INET ? ThreadName("pv-http-tcp") : ThreadName("pv-http-unix");
    if (!raw->thread.start(name, [raw](std::stop_token) { raw->io_thread_body(); })) {
        return fail(Error::from_errno(EAGAIN));
    }
    return server;
}

Result<std::unique_ptr<HttpServer>, Error> HttpServer::bind_tcp(std::string_view ipv4, std::uint16_t port,
                                                                std::size_t body_limit,
                                                                std::chrono::milliseconds read_timeout) {
    try {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        if (::inet_pton(AF_INET, std::string(ipv4).c_str(), &addr.sin_addr) != 1) {
            return fail(Error::invalid("\"" + std::string(ipv4) + "\" is not an IPv4 address"));
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return fail(Error::from_errno(errno));
        UniqueFd guard(fd);
        // Lets a restarted program bind while old connections sit in TIME_WAIT;
        // unlike SO_REUSEPORT it never lets two listeners share the port.
        const int one = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail(Error::from_errno(errno));
        // With its number kept, so start-up can tell a taken port from the rest.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            return fail(Error::from_errno(errno));
        return start(guard.release(), body_limit, read_timeout);
    } catch (const std::exception& e) {
        return fail(exception_error(e));
    } catch (...) {
        log_caught("http_server");
        return fail(Error::from_errno(ENOMEM));
    }
}

Result<std::unique_ptr<HttpServer>, Error> HttpServer::bind_unix(const std::filesystem::path& path,
                                                                 std::size_t body_limit,
                                                                 std::chrono::milliseconds read_timeout) {
    try {
        sockaddr_un addr{};
        if (const int err = fill_unix_address(path, addr)) return fail(Error::from_errno(err));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return fail(Error::from_errno(errno));
        UniqueFd guard(fd);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            return fail(Error::from_errno(errno));
        // bind() gives the file the process's creation mask; only the owner
        // may connect. Nobody can connect before listen(), so there is no
        // moment at which the socket is open to others.
        if (::chmod(addr.sun_path, 0600) != 0) {
            const int err = errno;
            ::unlink(addr.sun_path);
            return fail(Error::from_errno(err));
        }
        return start(guard.release(), body_limit, read_timeout);
    } catch (const std::exception& e) {
        return fail(exception_error(e));
    } catch (...) {
        log_caught("http_server");
        return fail(Error::from_errno(ENOMEM));
    }
}

std::optional<PendingRequest> HttpServer::recv() {
    try {
        std::unique_lock lock(impl_->mutex);
        // About to wait: the requests taken before are done with.
        impl_->give_back_memory(lock);
        impl_->ready.wait(lock, [this] { return impl_->stopped || !impl_->queue.empty(); });
        return impl_->take_front();
    } catch (...) {
        log_caught("http_server");
        return std::nullopt;
    }
}

std::optional<PendingRequest> HttpServer::try_recv() {
    try {
        std::lock_guard lock(impl_->mutex);
        return impl_->take_front();
    } catch (...) {
        log_caught("http_server");
        return std::nullopt;
    }
}

void HttpServer::answer_on_arrival(QuickAnswerFn answer) {
    auto shared = std::make_shared<const QuickAnswerFn>(std::move(answer));
    std::lock_guard lock(impl_->mutex);
    impl_->quick_answer = std::move(shared);
}

void HttpServer::shutdown() {
    try {
        impl_->stop_queue();  // the dropped requests close as the deque dies
        asio::post(impl_->io, [impl = impl_.get()] { impl->stop_accepting(); });
    } catch (...) {
        log_caught("http_server");
    }
}

std::uint16_t HttpServer::port() const { return impl_->port; }

// --- Free helpers --------------------------------------------------------------

std::string header_value(const std::vector<HttpHeader>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (ascii_iequals(h.name, name)) return std::string(trim_unicode_white_space(h.value));
    }
    return {};
}

Result<int, int> unix_socket_connect(const std::filesystem::path& path) {
    sockaddr_un addr{};
    if (const int err = fill_unix_address(path, addr)) return fail(err);
    // Non-blocking, so a live listener whose queue is full answers EAGAIN at
    // once instead of keeping us waiting until it gets round to us.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace perivo
