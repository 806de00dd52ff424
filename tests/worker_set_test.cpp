/*
 * Tests WorkerSet, which runs named bodies on threads that each receive a std::stop_token.
 * stop_and_join wakes and joins them, after which start refuses new bodies. Finished threads are
 * reaped as new ones start. sleep_unless_stopped returns false when woken by a stop request and
 * true when the full time passes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/worker_set.hpp"

namespace perivo {
namespace {

using namespace std::chrono_literals;

TEST(WorkerSet, StopEndsEveryWaitingThreadAndRefusesNewOnes) {
    WorkerSet set;
    std::atomic<int> stopped{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(set.start("test", [&](std::stop_token stop) {
            // Each sleeper counts itself only if the stop request, not the 600 s timeout, ended
            // its sleep.
            if (!sleep_unless_stopped(stop, 600s)) stopped.fetch_add(1);
        }));
    }
    // A body that throws ends its thread only.
    ASSERT_TRUE(set.start("test", [](std::stop_token) { throw std::runtime_error("thrown on purpose"); }));
    set.stop_and_join();
    EXPECT_EQ(stopped.load(), 3);
    EXPECT_EQ(set.size(), 0u);

    bool ran = false;
    // After stop_and_join, start returns false and the body never runs.
    EXPECT_FALSE(set.start("test", [&](std::stop_token) { ran = true; }));
    set.join();
    EXPECT_FALSE(ran);
}

TEST(WorkerSet, FinishedThreadsDoNotPileUp) {
    WorkerSet set;
    std::atomic<int> finished{0};
    // Each body finishes before the next start, so a set that reaps finished threads stays small.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(set.start("test", [&](std::stop_token) { finished.fetch_add(1); }));
        while (finished.load() <= i) std::this_thread::yield();
    }
    // Each start joins those already done; a set that never did would hold 200.
    EXPECT_LT(set.size(), 50u);
}

// A worker may call stop_and_join on its own set. It must stop and join the other worker without
// waiting on its own thread.
TEST(WorkerSet, AThreadOfTheSetMayStopItWithoutWaitingForItself) {
    WorkerSet set;
    std::atomic<bool> other_stopped{false};
    std::atomic<bool> returned{false};
    ASSERT_TRUE(set.start("test", [&](std::stop_token stop) { other_stopped = !sleep_unless_stopped(stop, 600s); }));
    ASSERT_TRUE(set.start("test", [&](std::stop_token) {
        set.stop_and_join();
        returned = true;
    }));
    while (!returned.load()) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(other_stopped.load());
    set.join();
}

TEST(SleepUnlessStopped, SleepsOutItsTimeWhenNotStopped) {
    std::stop_source never;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(sleep_unless_stopped(never.get_token(), 30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(sleep_unless_stopped(stopped.get_token(), 600s));
}

}  // namespace
}  // namespace perivo
