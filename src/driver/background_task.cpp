#include "driver/background_task.hpp"

#include <limits.h>

#include <utility>

#include "driver/task_pool.hpp"

namespace pemarch {

BackgroundTask::BackgroundTask(std::function<void()> task) : task_(std::move(task))
{
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) == 0) {
        const std::size_t least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
        const std::size_t stack = TaskPool::STACK_BYTES;
        ::pthread_attr_setstacksize(&attr, stack > least ? stack : least);
        started_ = ::pthread_create(&thread_, &attr, &BackgroundTask::start, this) == 0;
        ::pthread_attr_destroy(&attr);
    }
    if (!started_) run();
}

BackgroundTask::~BackgroundTask()
{
    if (started_) ::pthread_join(thread_, nullptr);
}

void BackgroundTask::join()
{
    if (started_) ::pthread_join(thread_, nullptr);
    started_ = false;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void* BackgroundTask::start(void* self)
{
    static_cast<BackgroundTask*>(self)->run();
    return nullptr;
}

void BackgroundTask::run() noexcept
{
    try {
        task_();
    } catch (...) {
        error_ = std::current_exception();
    }
}

}  // namespace pemarch
