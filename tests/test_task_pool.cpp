// The run's task pool: prerequisites finish before their dependents start, a lane runs one task
// at a time, a pool of one lane runs everything on the waiting thread in submission order, and a
// task's exception reaches the waiter. Threads the system refuses make the pool smaller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "driver/task_pool.hpp"

namespace pemarch {
namespace {

TEST(TaskPool, OneLaneRunsEveryTaskOnTheWaitingThreadInSubmissionOrder)
{
    TaskPool pool(1);
    EXPECT_EQ(pool.lanes(), 1);
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::vector<TaskPool::Id> ids;
    for (int t = 0; t < 10; ++t)
        ids.push_back(pool.submit([&, t](int lane) {
            EXPECT_EQ(lane, 0);
            order.push_back(t);
            threads.push_back(std::this_thread::get_id());
        }));
    EXPECT_TRUE(order.empty());  // nothing runs before someone waits
    pool.wait(ids.back());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    for (const std::thread::id t : threads) EXPECT_EQ(t, std::this_thread::get_id());
}

// A random graph of tasks on several lanes: every prerequisite has finished when a task starts,
// no lane runs two tasks at once, and every task runs exactly once.
TEST(TaskPool, PrerequisitesFinishFirstAndEachLaneRunsOneTaskAtATime)
{
    for (const int lanes : {1, 2, 5, 16}) {
        SCOPED_TRACE("lanes = " + std::to_string(lanes));
        constexpr int tasks = 300;
        std::vector<std::atomic<int>> runs(tasks);
        std::vector<std::atomic<bool>> finished(tasks);
        std::vector<std::atomic<int>> busy(static_cast<std::size_t>(lanes));
        std::atomic<int> faults{0};
        std::mt19937 gen(static_cast<unsigned>(lanes));
        {
            TaskPool pool(lanes);
            std::vector<TaskPool::Id> ids;
            for (int t = 0; t < tasks; ++t) {
                std::vector<int> before;
                if (t > 0)
                    for (int d = 0; d < 2; ++d)
                        before.push_back(std::uniform_int_distribution<int>(0, t - 1)(gen));
                auto task = [&, t, before](int lane) {
                    if (lane < 0 || lane >= lanes || busy[static_cast<std::size_t>(lane)]++ != 0) ++faults;
                    for (const int b : before)
                        if (!finished[static_cast<std::size_t>(b)]) ++faults;
                    std::this_thread::sleep_for(std::chrono::microseconds(50 * (t % 7)));
                    ++runs[static_cast<std::size_t>(t)];
                    finished[static_cast<std::size_t>(t)] = true;
                    --busy[static_cast<std::size_t>(lane)];
                };
                if (before.empty())
                    ids.push_back(pool.submit(task));
                else
                    ids.push_back(pool.submit(task, {ids[static_cast<std::size_t>(before[0])],
                                                     ids[static_cast<std::size_t>(before[1])]}));
            }
            for (int t = tasks - 1; t >= 0; --t) pool.wait(ids[static_cast<std::size_t>(t)]);
        }
        EXPECT_EQ(faults.load(), 0);
        for (int t = 0; t < tasks; ++t)
            EXPECT_EQ(runs[static_cast<std::size_t>(t)].load(), 1) << "task " << t;
    }
}

// Several lanes do run side by side: two tasks that each wait for the other to start finish
// only when both run at once.
TEST(TaskPool, LanesRunConcurrently)
{
    TaskPool pool(3);
    std::atomic<int> started{0};
    auto meet = [&](int) {
        ++started;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (started.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    };
    const TaskPool::Id a = pool.submit(meet);
    const TaskPool::Id b = pool.submit(meet);
    pool.wait(a);
    pool.wait(b);
    EXPECT_EQ(started.load(), 2);
}

TEST(TaskPool, ExceptionOfATaskReachesTheWaiterAndSparesTheOthers)
{
    for (const int lanes : {1, 4}) {
        TaskPool pool(lanes);
        std::atomic<int> done{0};
        const TaskPool::Id bad = pool.submit([](int) { throw std::runtime_error("march failed"); });
        const TaskPool::Id after = pool.submit([&](int) { ++done; }, {bad});
        const TaskPool::Id other = pool.submit([&](int) { ++done; });
        EXPECT_THROW(
            {
                try {
                    pool.wait(bad);
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "march failed");
                    throw;
                }
            },
            std::runtime_error);
        pool.wait(after);
        pool.wait(other);
        EXPECT_EQ(done.load(), 2);
    }
}

// Leaving the scope (an output file failed, say) drops what has not started and waits for what
// runs: no task touches the caller's storage after the pool is gone.
TEST(TaskPool, DestructionDropsPendingTasksAndJoinsRunningOnes)
{
    std::atomic<int> started{0}, finished{0};
    {
        TaskPool pool(2);
        for (int t = 0; t < 100; ++t)
            pool.submit([&](int) {
                ++started;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ++finished;
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
    }
    EXPECT_EQ(started.load(), finished.load());
    EXPECT_LT(started.load(), 100);
}

// Worker threads the system cannot create (here: stacks no address space can hold) leave the
// pool with fewer lanes, down to the waiting thread alone, which still runs every task.
TEST(TaskPool, ThreadsTheSystemRefusesLeaveFewerLanesThatRunEveryTask)
{
    TaskPool pool(4, std::size_t{1} << 62);
    EXPECT_EQ(pool.lanes(), 1);
    std::vector<int> order;
    TaskPool::Id last = 0;
    for (int t = 0; t < 5; ++t)
        last = pool.submit([&, t](int lane) {
            EXPECT_EQ(lane, 0);
            order.push_back(t);
        });
    pool.wait(last);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TaskPool, RejectsNoLanesAndPrerequisitesNotYetSubmitted)
{
    EXPECT_THROW(TaskPool(0), std::invalid_argument);
    TaskPool pool(1);
    EXPECT_THROW(pool.submit([](int) {}, {0}), std::invalid_argument);
    EXPECT_THROW(pool.wait(5), std::invalid_argument);
    // The refused submission took no id: the next task is task 0 and runs.
    bool ran = false;
    const TaskPool::Id first = pool.submit([&](int) { ran = true; });
    EXPECT_EQ(first, 0u);
    pool.wait(first);
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace pemarch
