/*
 * Runs tasks with prerequisites on worker threads and on the thread that calls wait. submit files
 * each task under its index and queues it once nothing blocks it; run executes it, then queues the
 * dependents it frees. One mutex guards the entries and the queue, and is let go while a task
 * executes or a thread sleeps.
 */
#include "driver/task_pool.hpp"

#include <limits.h>
#include <sched.h>

#include <stdexcept>
#include <utility>

namespace pemarch {

int available_processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n >= 1 ? n : 1;
}

// With fewer threads than asked for, even none, the pool still works, because wait runs queued
// tasks itself as lane 0.
TaskPool::TaskPool(int lanes, std::size_t stack_bytes)
{
    if (lanes < 1) throw std::invalid_argument("TaskPool: lanes must be at least 1");
    // Reserved first: the threads read their entries of starts_ while later ones are added.
    starts_.reserve(static_cast<std::size_t>(lanes - 1));
    workers_.reserve(static_cast<std::size_t>(lanes - 1));
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return;  // lane 0 alone
    const std::size_t least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    ::pthread_attr_setstacksize(&attr, stack_bytes > least ? stack_bytes : least);
    for (int lane = 1; lane < lanes; ++lane) {
        Start& s = starts_.emplace_back(Start{this, lane});
        pthread_t thread;
        // EAGAIN (the limit of threads, or of memory for a stack) or any other refusal: the
        // lanes started so far do the work.
        if (::pthread_create(&thread, &attr, &TaskPool::start, &s) != 0) {
            starts_.pop_back();
            break;
        }
        workers_.push_back(thread);
    }
    ::pthread_attr_destroy(&attr);
}

void* TaskPool::start(void* arg)
{
    const Start& s = *static_cast<const Start*>(arg);
    s.pool->work(s.lane);
    return nullptr;
}

TaskPool::~TaskPool()
{
    {
        // Tasks not yet started are dropped; those running on workers finish before the joins
        // return. The flag is set under the mutex so that no worker misses the wake-up between its
        // test and its sleep.
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        runnable_.clear();
    }
    ready_.notify_all();
    for (const pthread_t t : workers_) ::pthread_join(t, nullptr);
}

TaskPool::Id TaskPool::submit(Task task, std::initializer_list<Id> after)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const Id id = entries_.size();
        // Checked before the entry is added, so this throw leaves the pool unchanged.
        // Prerequisites are older tasks, which rules out cycles.
        for (const Id a : after)
            if (a >= id) throw std::invalid_argument("TaskPool: a prerequisite must be submitted first");
        Entry& e = entries_.emplace_back();
        e.task = std::move(task);
        for (const Id a : after) {
            if (!entries_[a].finished) {
                // A prerequisite named twice counts twice: with after = {0, 0} blockers becomes 2,
                // and task 0 on finishing lowers it twice, queuing this task once.
                ++e.blockers;
                entries_[a].dependents.push_back(id);
            }
        }
        if (e.blockers == 0) runnable_.push_back(id);
        ready_.notify_one();
        return id;
    }
}

void TaskPool::run(Id id, int lane, std::unique_lock<std::mutex>& lock)
{
    Task task = std::move(entries_[id].task);
    lock.unlock();
    std::exception_ptr error;
    try {
        task(lane);
    } catch (...) {
        error = std::current_exception();
    }
    // Destroys the callable outside the mutex and before finished is set, so it is gone by the
    // time wait returns.
    task = nullptr;
    lock.lock();
    Entry& e = entries_[id];
    e.finished = true;
    e.error = error;
    int released = 0;
    // A task that threw still releases its dependents; its error surfaces only through wait on its
    // own id.
    for (const Id d : e.dependents) {
        if (--entries_[d].blockers == 0) {
            runnable_.push_back(d);
            ++released;
        }
    }
    if (released == 1) ready_.notify_one();
    if (released > 1) ready_.notify_all();
    finished_.notify_all();
}

void TaskPool::work(int lane)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !runnable_.empty(); });
        if (stopping_) return;
        const Id id = runnable_.front();
        runnable_.pop_front();
        run(id, lane, lock);
    }
}

void TaskPool::wait(Id id)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (id >= entries_.size()) throw std::invalid_argument("TaskPool: no such task");
    while (!entries_[id].finished) {
        if (!runnable_.empty()) {
            // Running queued work instead of sleeping is what makes progress possible without
            // workers. The task taken may be unrelated to id, and a long one can delay the return
            // past the end of id.
            const Id next = runnable_.front();
            runnable_.pop_front();
            run(next, 0, lock);
        } else {
            finished_.wait(lock);
        }
    }
    if (entries_[id].error) std::rethrow_exception(entries_[id].error);
}

}  // namespace pemarch
