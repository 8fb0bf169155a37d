// A task on a thread of its own, for work that ends waiting for the system rather than for a
// processor (a file's writing, its commit to the disk) while the creating thread goes on
// computing. join() waits for it and rethrows the exception it ended with. Where the system
// refuses the thread, the task runs in the constructor, on the creating thread.
#pragma once

#include <exception>
#include <functional>

#include <pthread.h>

namespace pemarch {

class BackgroundTask {
public:
    explicit BackgroundTask(std::function<void()> task);
    // Joins a task not yet joined; its exception, if any, is dropped (the caller is unwinding).
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Returns once the task has finished; rethrows its exception, if any. Once only.
    void join();

private:
    static void* start(void* self);
    void run() noexcept;

    std::function<void()> task_;
    std::exception_ptr error_;
    pthread_t thread_{};
    bool started_ = false;
};

}  // namespace pemarch
