// The dispatch stand-in that the crash guard runs on: work on global queues runs on worker
// threads, the main queue runs only while the main thread drains it, in order, and delayed work
// waits for its time.

#include "child_process.hpp"

#include <tovrel/platform/application.hpp>

#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <limits>
#include <thread>
#include <unistd.h>

namespace {

TEST(DispatchQueue, GlobalQueueRunsWorkOnAnotherThread) {
    std::promise<std::thread::id> ranOn;
    dispatch_async_f(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), &ranOn,
                     [](void* context) {
                         static_cast<std::promise<std::thread::id>*>(context)->set_value(
                             std::this_thread::get_id());
                     });
    auto done = ranOn.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(done.get(), std::this_thread::get_id());
}

TEST(DispatchQueue, GlobalQueueRunsBlockingWorkSideBySide) {
    // The second item must not wait for the first, which waits for the second.
    std::promise<void> second;
    auto secondDone = second.get_future().share();
    std::promise<bool> first;
    struct Both {
        std::shared_future<void> secondDone;
        std::promise<bool>* first;
        std::promise<void>* second;
    } both{secondDone, &first, &second};
    const auto queue = dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0);
    dispatch_async_f(queue, &both, [](void* context) {
        auto* b = static_cast<Both*>(context);
        b->first->set_value(b->secondDone.wait_for(std::chrono::seconds(10)) ==
                            std::future_status::ready);
    });
    dispatch_async_f(queue, &both,
                     [](void* context) { static_cast<Both*>(context)->second->set_value(); });
    EXPECT_TRUE(first.get_future().get());
}

TEST(DispatchQueue, DelayedWorkOnAGlobalQueueWaitsForItsTime) {
    const double queuedAt = Platform::systemUptime();
    std::promise<double> ranAt;
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 200 * NSEC_PER_MSEC),
                     dispatch_get_global_queue(QOS_CLASS_UTILITY, 0), &ranAt, [](void* context) {
                         static_cast<std::promise<double>*>(context)->set_value(
                             Platform::systemUptime());
                     });
    EXPECT_GE(ranAt.get_future().get() - queuedAt, 0.2 - 1e-3);
}

// Each item writes its letter to the report pipe; 'z' ends the process.
int reportTo = -1;
void say(void* letter) {
    static_cast<void>(::write(reportTo, letter, 1));
    if (*static_cast<char*>(letter) == 'z') {
        std::exit(0);
    }
}

TEST(DispatchQueue, MainQueueRunsInOrderWhenDrainedAndDelayedWorkByTime) {
    static char letters[] = "abcdz";
    const ChildOutcome outcome = runInChild([](int report) {
        reportTo = report;
        const auto main = dispatch_get_main_queue();
        const auto now = dispatch_time(DISPATCH_TIME_NOW, 0);
        dispatch_after_f(dispatch_time(now, 300 * NSEC_PER_MSEC), main, &letters[4], say);
        dispatch_after_f(dispatch_time(now, 100 * NSEC_PER_MSEC), main, &letters[2], say);
        dispatch_after_f(dispatch_time(now, 200 * NSEC_PER_MSEC), main, &letters[3], say);
        dispatch_async_f(main, &letters[0], say);
        dispatch_async_f(main, &letters[1], say);
        // Nothing runs before the main thread drains the queue.
        static_cast<void>(::write(report, "-", 1));
        dispatch_main();
    });
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.report, "-abcdz");
}

TEST(DispatchQueue, TimeArithmeticSaturates) {
    constexpr auto maximum = std::numeric_limits<int64_t>::max();
    constexpr auto minimum = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, -1), DISPATCH_TIME_FOREVER);
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER - 5, maximum), DISPATCH_TIME_FOREVER);
    EXPECT_EQ(dispatch_time(1000, 500), 1500u);
    EXPECT_EQ(dispatch_time(1000, -500), 500u);
    EXPECT_NE(dispatch_time(1000, minimum), DISPATCH_TIME_NOW); // never turns into "now"
    EXPECT_GT(dispatch_time(DISPATCH_TIME_NOW, 0), 0u);
}

} // namespace
