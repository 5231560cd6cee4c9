// The thread plan's rule and the library's pool of host threads behind the worker runner.
#include "qorculib3/qorcu_cputhreading.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>

namespace ridizur {
namespace util {

int qorcpu_cputhreading_threadplan_for(int n, int h) {
    if (n <= 1024) return 1;
    const long long k = n >> 10;
    // At most h - 2 workers, two short of the hardware thread count; 64-bit so that no count of
    // h can overflow.
    long long t = k < static_cast<long long>(h) - 1 ? k : static_cast<long long>(h) - 2;
    if (t < 1) t = 1;
    if (t > 1000) t = 1000;
    return static_cast<int>(t);
}

int qorcpu_cputhreading_threadplan(int n) {
    // Asked once: the standard library reads the count from the system on every call, which costs
    // more than filling a thousand elements.
    static const int hardware_threads = static_cast<int>(std::thread::hardware_concurrency());
    return qorcpu_cputhreading_threadplan_for(n, hardware_threads);
}

namespace detail {

namespace {
enum task_stage : int { queued, running, done };
// How long a pool thread that ran out of work keeps looking for more before it sleeps: back to
// back calls then find it awake, and waking a sleeping thread costs microseconds.
constexpr std::chrono::microseconds linger{50};
}  // namespace

pool_task* allocate_pool_task(void (*run)(void*, int), void* context, int index) {
    return new (std::nothrow) pool_task{run, context, index, queued, nullptr, nullptr};
}

// The queue of tasks not yet taken, oldest first, and what the waiting threads sleep on.
struct task_pool::state {
    std::mutex lock;
    std::condition_variable work_queued, task_done;
    pool_task* head = nullptr;
    pool_task* tail = nullptr;
    std::atomic<int> queued_count{0};  // read without the lock by lingering threads
    bool stopping = false;

    void push(pool_task* t) {
        t->prev = tail;
        t->next = nullptr;
        (tail != nullptr ? tail->next : head) = t;
        tail = t;
        ++queued_count;
    }
    void unlink(pool_task* t) {
        (t->prev != nullptr ? t->prev->next : head) = t->next;
        (t->next != nullptr ? t->next->prev : tail) = t->prev;
        --queued_count;
    }
    // The oldest queued task, marked running, or null; the lock is held.
    pool_task* take_oldest() {
        pool_task* t = head;
        if (t != nullptr) {
            unlink(t);
            t->stage = running;
        }
        return t;
    }
    void finish(pool_task* t) {
        {
            std::lock_guard<std::mutex> hold(lock);
            t->stage = done;
        }
        task_done.notify_all();
    }
};

task_pool& task_pool::shared() {
    static const int hardware_threads = static_cast<int>(std::thread::hardware_concurrency());
    static task_pool pool(hardware_threads - 1);
    return pool;
}

task_pool::task_pool(int threads) : state_(std::make_unique<state>()) {
    if (threads < 0) threads = 0;
    threads_.reserve(static_cast<std::size_t>(threads));
    try {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
        // The pool runs with the threads it has: the waiting callers run the rest of the work.
    }
}

task_pool::~task_pool() {
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->stopping = true;
    }
    state_->work_queued.notify_all();
    for (std::thread& t : threads_) t.join();
}

void task_pool::serve() {
    state& s = *state_;
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        if (pool_task* t = s.take_oldest()) {
            hold.unlock();
            t->run(t->context, t->index);
            s.finish(t);
            const auto until = std::chrono::steady_clock::now() + linger;
            while (s.queued_count.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            hold.lock();
            continue;
        }
        if (s.stopping) return;
        s.work_queued.wait(hold, [&s] { return s.stopping || s.head != nullptr; });
    }
}

void task_pool::run(pool_task* const* tasks, int count) {
    state& s = *state_;
    int handed_out = 0;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        for (int k = 0; k < count; ++k)
            if (tasks[k] != nullptr) {
                s.push(tasks[k]);
                ++handed_out;
            }
    }
    // The caller takes one task itself, so one fewer thread needs waking.
    for (int k = 1; k < handed_out; ++k) s.work_queued.notify_one();
    // From the newest back, so that the caller and the pool threads (oldest first) rarely meet.
    for (int k = count - 1; k >= 0; --k) {
        pool_task* const t = tasks[k];
        if (t == nullptr) continue;
        bool mine = false;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            if (t->stage == queued) {
                s.unlink(t);
                t->stage = running;
                mine = true;
            }
        }
        if (mine) {
            t->run(t->context, t->index);
            t->stage = done;  // no other thread sees this task any more
        }
    }
    std::unique_lock<std::mutex> hold(s.lock);
    s.task_done.wait(hold, [&] {
        for (int k = 0; k < count; ++k)
            if (tasks[k] != nullptr && tasks[k]->stage != done) return false;
        return true;
    });
    hold.unlock();
    for (int k = 0; k < count; ++k) delete tasks[k];
}

}  // namespace detail

}  // namespace util
}  // namespace ridizur
