// A pool of threads for independent tasks, owned by its creator (the run driver makes one per run).
//
// A pool of n lanes has n - 1 worker threads; lane 0 is the one thread that waits for results,
// which runs queued tasks itself while it waits. So a pool of one lane starts no thread and runs
// every task on the waiting thread, in submission order. A task receives the lane that runs it,
// so that each lane can own the work storage its tasks use; a lane runs one task at a time.
// Tasks run in submission order as far as their prerequisites allow; results are the caller's
// to gather in whatever order it needs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

namespace pemarch {

// The number of processors the calling thread may run on (its CPU affinity), at least 1.
int available_processors();

class TaskPool {
public:
    using Task = std::function<void(int lane)>;
    using Id = std::size_t;

    // `lanes` >= 1.
    explicit TaskPool(int lanes);
    // Drops the tasks not yet started, lets the running ones finish and joins the workers.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    int lanes() const { return static_cast<int>(workers_.size()) + 1; }

    // Queues `task`, to run once every task in `after` has finished (ids of earlier submissions).
    Id submit(Task task, std::initializer_list<Id> after = {});

    // Returns once task `id` has finished, running queued tasks on lane 0 meanwhile; rethrows the
    // exception the task ended with, if any. Only one thread may wait.
    void wait(Id id);

private:
    struct Entry {
        Task task;
        int blockers = 0;            // prerequisites not yet finished
        std::vector<Id> dependents;  // tasks waiting for this one
        bool finished = false;
        std::exception_ptr error;
    };

    void work(int lane);
    // Runs task `id` on `lane` with the lock released; `lock` is held on entry and on return.
    void run(Id id, int lane, std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable ready_;     // a task became runnable, or the pool stops
    std::condition_variable finished_;  // a task finished
    std::deque<Entry> entries_;         // by id; a deque keeps references stable
    std::deque<Id> runnable_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace pemarch
