// A task on a thread of its own: it runs beside the creating thread, join() returns once it has
// finished and rethrows what it ended with, and a task never joined is joined on destruction
// without its exception escaping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "driver/background_task.hpp"
#include "environment/error.hpp"

namespace pemarch {
namespace {

TEST(BackgroundTask, RunsBesideTheCreatorAndJoinWaitsForIt)
{
    // The task waits for the creator, which only answers after the constructor has returned: a
    // task run in the constructor would see no answer within the time it waits and say so.
    std::atomic<bool> answered{false};
    std::atomic<bool> saw_answer{false};
    std::thread::id runner;
    BackgroundTask task([&] {
        runner = std::this_thread::get_id();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!answered && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        saw_answer = answered.load();
    });
    answered = true;
    task.join();
    EXPECT_TRUE(saw_answer);
    EXPECT_NE(runner, std::this_thread::get_id());
}

TEST(BackgroundTask, JoinRethrowsTheTasksExceptionOnce)
{
    BackgroundTask task([] { throw Error("loss.out: cannot write: No space left on device"); });
    try {
        task.join();
        FAIL() << "join did not rethrow";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "loss.out: cannot write: No space left on device");
    }
    EXPECT_NO_THROW(task.join());
}

TEST(BackgroundTask, ATaskNeverJoinedIsJoinedWhenDestroyed)
{
    std::atomic<bool> finished{false};
    {
        BackgroundTask task([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
            throw std::runtime_error("dropped: the creator is unwinding");
        });
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace pemarch
