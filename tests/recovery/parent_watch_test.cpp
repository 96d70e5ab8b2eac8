// The heartbeat watch on a pipe of the test's own: what ends it and what does not.

#include "parent_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class ParentWatch : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe(ends_), 0); }
    void TearDown() override {
        closeHost();
        if (watching_.joinable()) {
            watching_.join();
        }
        ::close(ends_[0]);
    }

    // Runs the watch on its own thread; the future is ready once it has ended.
    std::future<void> watch() {
        std::promise<void> ended;
        auto done = ended.get_future();
        watching_ = std::thread([this, ended = std::move(ended)]() mutable {
            Recovery::waitWhileHostIsHeard(ends_[0]);
            ended.set_value();
        });
        return done;
    }

    void closeHost() {
        if (ends_[1] >= 0) {
            ::close(ends_[1]);
            ends_[1] = -1;
        }
    }

    int ends_[2] = {-1, -1};
    std::thread watching_;
};

TEST_F(ParentWatch, EndsAtTheEndOfInput) {
    closeHost();
    EXPECT_EQ(watch().wait_for(5s), std::future_status::ready);
}

struct ReadError {
    const char* name;
    int (*open)();
    bool leftOpen; // the test closes it afterwards
};
void PrintTo(const ReadError& error, std::ostream* out) {
    *out << error.name;
}

class ParentWatchReadError : public testing::TestWithParam<ReadError> {};

// Poll finds these ready, and the read fails: the watch ends at once.
TEST_P(ParentWatchReadError, EndsTheWatch) {
    const int descriptor = GetParam().open();
    auto ended = std::async(std::launch::async,
                            [descriptor] { Recovery::waitWhileHostIsHeard(descriptor); });
    EXPECT_EQ(ended.wait_for(3s), std::future_status::ready);
    ended.wait();
    if (GetParam().leftOpen) {
        ::close(descriptor);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ParentWatchReadError,
    testing::Values(ReadError{"Directory", [] { return ::open("/", O_RDONLY | O_DIRECTORY); },
                              true},
                    ReadError{"Closed",
                              [] {
                                  const int unused = ::dup(STDERR_FILENO);
                                  ::close(unused);
                                  return unused;
                              },
                              false}),
    [](const testing::TestParamInfo<ReadError>& param) { return param.param.name; });

TEST_F(ParentWatch, HeartbeatsAndBurstsKeepItGoingUntilTheHostCloses) {
    auto ended = watch();
    const std::string burst(100, 'x');
    ASSERT_EQ(::write(ends_[1], burst.data(), burst.size()), 100);
    EXPECT_EQ(ended.wait_for(500ms), std::future_status::timeout);
    ASSERT_EQ(::write(ends_[1], "x", 1), 1);
    EXPECT_EQ(ended.wait_for(500ms), std::future_status::timeout);
    closeHost();
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
}

std::atomic<int> interruptions{0};

TEST_F(ParentWatch, InterruptedPollsDoNotEndIt) {
    struct sigaction count {};
    count.sa_handler = [](int) { interruptions.fetch_add(1, std::memory_order_relaxed); };
    sigemptyset(&count.sa_mask);
    count.sa_flags = 0; // no restart: the watch's poll fails with EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &count, &previous), 0);

    auto ended = watch();
    for (int i = 0; i < 100; ++i) {
        ::pthread_kill(watching_.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ended.wait_for(0s), std::future_status::timeout);
    EXPECT_GT(interruptions.load(), 0);
    closeHost();
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
    ::sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace
