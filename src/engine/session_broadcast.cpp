#include "engine/session_broadcast.hpp"

#include <system_error>

#include "engine/session_snapshot.hpp"
#include "base/debug_log.hpp"

namespace perivo {

namespace {

// What the kept buffers may hold beyond a publication. A table this large is
// written into fresh memory each time rather than pinning it for good; below
// it, memory is handed back after a quiet spell.
constexpr std::size_t kKeptJsonBytes = 64u << 20;
constexpr std::size_t kIdleJsonBytes = 4u << 20;
constexpr std::chrono::seconds kIdleRelease{10};

}  // namespace

void broadcast_sessions(Engine& engine) { engine.sessions->request(); }

SessionPublisher::SessionPublisher(Engine& engine, std::chrono::milliseconds interval)
    : engine_(engine), interval_(interval) {
    // Without its thread a table asked for within an interval would never go
    // out: an engine without one is not made.
    if (!thread_.start("pv-sessions", [this](std::stop_token) { run(); })) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "can't start the sessions thread");
    }
}

SessionPublisher::~SessionPublisher() { stop(); }

void SessionPublisher::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SessionPublisher::request() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (busy_ || Clock::now() < next_) {
            pending_ = true;
            wake_.notify_all();
            return;
        }
        busy_ = true;
        pending_ = false;
    }
    publish();
    release();
}

void SessionPublisher::flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return stop_ || (!pending_ && !busy_); });
}

void SessionPublisher::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
        next_ = Clock::now() + interval_;
    }
    wake_.notify_all();
}

void SessionPublisher::publish() {
    try {
        if (engine_.host.demo_mode()) return;
        {
            auto core = engine_.core->lock();
            copy_sessions(*core, copies_);
        }
        sort_sessions(copies_, order_);
        std::size_t working = 0;
        std::size_t waiting = 0;
        for (const Session& s : copies_) {
            const int rank = status_rank(s.status);
            if (rank == 0) ++waiting;
            if (rank == 1) ++working;
        }
        json_.clear();
        append_sessions_json(json_, order_);
        engine_.host.publish_sessions(json_);
        engine_.host.set_status_summary(status_title(working, waiting), status_tooltip(copies_.size()));
        if (json_.capacity() > kKeptJsonBytes) {
            json_ = std::string();
            copies_ = std::vector<Session>();
        }
    } catch (...) {
        log_caught("session_broadcast");
        // A publication that fails is simply not seen; the next one carries
        // the whole table again.
    }
}

void SessionPublisher::run() {
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (busy_) {
                wake_.wait(lock);  // release() wakes us
                continue;
            }
            if (pending_) {
                if (Clock::now() < next_) {
                    wake_.wait_until(lock, next_);
                    continue;
                }
                busy_ = true;
                pending_ = false;
                lock.unlock();
                publish();
                release();
                lock.lock();
                continue;
            }
            // Nothing to send: after a quiet spell a large table's memory is
            // given back; the next publication takes it again.
            if (json_.capacity() <= kIdleJsonBytes) {
                wake_.wait(lock);
                continue;
            }
            const Clock::time_point idle_at = next_ + kIdleRelease;
            if (Clock::now() < idle_at) {
                wake_.wait_until(lock, idle_at);
                continue;
            }
            json_ = std::string();
            copies_ = std::vector<Session>();
            order_ = std::vector<const Session*>();
        }
    } catch (...) {
        log_caught("session_broadcast");
        // Without this thread a change made within an interval of the last
        // publication waits for the next one that goes out at once.
    }
}

}  // namespace perivo
