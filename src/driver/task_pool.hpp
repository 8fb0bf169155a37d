// A pool of threads for independent tasks, owned by its creator (the run driver makes one per run).
//
// A pool of n lanes has n - 1 worker threads; lane 0 is the one thread that waits for results,
// which runs queued tasks itself while it waits. So a pool of one lane starts no thread and runs
// every task on the waiting thread, in submission order. A thread the system cannot create (its
// limit of threads or of memory reached) makes the pool a lane smaller, down to lane 0 alone. A task receives
// the lane that runs it, so that each lane can own the work storage its tasks use; a lane runs one task at a
// time. Tasks run in submission order as far as their prerequisites allow; results are the caller's to gather
// in whatever order it needs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

#include <pthread.h>

namespace pemarch {

// The number of processors the calling thread may run on (its CPU affinity), at least 1.
int available_processors();

class TaskPool {
public:
    using Task = std::function<void(int lane)>;
    using Id = std::size_t;

    // The stack of a worker thread, bytes: what a lane of the run's marches needs many times over.
    // Their deepest call chain takes about 3.4 KiB below the thread's entry (measured), since the
    // marches keep their columns in workspaces; the rest is for the C library (the progress
    // line's formatting) and for unwinding an exception. The sanitizers' frames are several
    // times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr std::size_t STACK_BYTES = std::size_t{1} << 20;
#else
    static constexpr std::size_t STACK_BYTES = std::size_t{64} << 10;
#endif

    // `lanes` >= 1; at most lanes - 1 worker threads of `stack_bytes` of stack each (at least the
    // system's minimum), fewer if the system refuses one.
    explicit TaskPool(int lanes, std::size_t stack_bytes = STACK_BYTES);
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
    // The start of worker thread `lane`, whose argument is its entry of starts_.
    struct Start {
        TaskPool* pool;
        int lane;
    };
    static void* start(void* arg);
    // Runs task `id` on `lane` with the lock released; `lock` is held on entry and on return.
    void run(Id id, int lane, std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable ready_;     // a task became runnable, or the pool stops
    std::condition_variable finished_;  // a task finished
    std::deque<Entry> entries_;         // by id; a deque keeps references stable
    std::deque<Id> runnable_;
    bool stopping_ = false;
    std::vector<Start> starts_;
    std::vector<pthread_t> workers_;
};

}  // namespace pemarch
