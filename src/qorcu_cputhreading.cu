// The thread plan's rule and the library's pool of host threads behind the worker runner.
#include "qorculib3/qorcu_cputhreading.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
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
// How long a thread that has nothing to run keeps looking before it sleeps: a pool thread for the
// next task, a caller for its tasks' ends. Waking a sleeping thread costs microseconds, more than
// a small fill, and back-to-back calls then find the pool awake.
constexpr std::chrono::microseconds linger{50};
// The shortest task for which the caller wakes sleeping pool threads to run the others: they take
// about as long to wake as this, so shorter tasks are done sooner by the threads already awake.
constexpr std::chrono::microseconds worth_waking{10};

// Yields until done() or the linger time has passed; returns done(). Yielding rather than
// spinning leaves the cores to the threads with work on a machine that is busy.
template <class Done>
bool linger_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + linger;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return done();
}
}  // namespace

pool_task* allocate_pool_task(void (*run)(void*, int), void* context, int index) {
    return new (std::nothrow) pool_task{run, context, index, {queued}};
}

namespace {

// True for the one thread that moves the task from queued to running.
bool claim(pool_task* t) {
    int expected = queued;
    return t != nullptr && t->stage.compare_exchange_strong(expected, running);
}

}  // namespace

// One call of run: its tasks, which the pool threads try from the front and the caller from the back.
struct task_pool::batch {
    pool_task* const* tasks;
    int count;
    std::atomic<int> front{0};    // the next task a pool thread tries
    std::atomic<int> helpers{0};  // pool threads inside this batch; they enter under the lock
    batch* next = nullptr;
    std::atomic<bool> failed{false};  // set by the first task that throws, which stores its exception
    std::exception_ptr error{};

    // Runs a claimed task; an exception it throws is kept, the first one for the caller.
    void run_claimed(pool_task* t) {
        try {
            t->run(t->context, t->index);
        } catch (...) {
            if (!failed.exchange(true)) error = std::current_exception();
        }
        t->stage = done;
    }
};

// The batches open to the pool threads, and what idle threads sleep on.
struct task_pool::state {
    std::mutex lock;
    std::condition_variable work_queued, helper_left;
    batch* open = nullptr;            // a list, newest first
    std::atomic<unsigned> opened{0};  // batches ever opened, read by lingering threads
    bool stopping = false;

    // An open batch with a task that no pool thread has tried yet; the lock is held.
    batch* with_untried_task() const {
        for (batch* b = open; b != nullptr; b = b->next)
            if (b->front.load() < b->count) return b;
        return nullptr;
    }
    void close(batch* b) {
        batch** link = &open;
        while (*link != b) link = &(*link)->next;
        *link = b->next;
    }
    // A pool thread leaves b without the lock, which many leave at once; the last one out tells
    // a caller that waits.
    void leave(batch* b) {
        if (--b->helpers != 0) return;
        std::lock_guard<std::mutex> hold(lock);
        helper_left.notify_all();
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
    // Only a thread that found work lingers after it: the pool then keeps as many threads awake
    // as back-to-back calls take, and threads that find nothing leave the cores to others.
    bool linger = false;
    for (;;) {
        const unsigned seen = s.opened;
        batch* b = nullptr;
        int k = 0;
        {
            std::unique_lock<std::mutex> hold(s.lock);
            if (!linger) s.work_queued.wait(hold, [&] { return s.stopping || s.with_untried_task() != nullptr; });
            b = s.with_untried_task();
            if (b == nullptr && s.stopping) return;
            if (b != nullptr) {
                k = b->front++;  // taken under the lock, so that no more threads enter than there are tasks
                ++b->helpers;
            }
        }
        linger = b != nullptr;
        if (b == nullptr) {  // after work: look on for a while before sleeping
            linger_until([&] { return s.opened != seen; });
            continue;
        }
        for (; k < b->count; k = b->front++)
            if (claim(b->tasks[k])) b->run_claimed(b->tasks[k]);
        s.leave(b);
    }
}

void task_pool::run(pool_task* const* tasks, int count, bool long_tasks) {
    state& s = *state_;
    batch b{tasks, count, {0}, {0}, nullptr, {false}, nullptr};
    {
        std::lock_guard<std::mutex> hold(s.lock);
        b.next = s.open;
        s.open = &b;
        ++s.opened;
    }
    // Awake pool threads join at once. Waking sleeping ones costs the caller microseconds: for
    // tasks not known to be long, only once its first task has shown that the others are worth it.
    bool decided = long_tasks;
    if (long_tasks) s.work_queued.notify_all();
    for (int k = count - 1; k >= 0; --k) {
        if (!claim(tasks[k])) continue;
        const auto start = std::chrono::steady_clock::now();
        b.run_claimed(tasks[k]);
        const bool long_task = std::chrono::steady_clock::now() - start >= worth_waking;
        if (!decided && long_task && b.front < k) s.work_queued.notify_all();
        decided = true;
    }
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.close(&b);  // no pool thread enters it any more
    }
    // Every task is claimed now; the pool threads inside the batch finish the ones they hold.
    if (!linger_until([&b] { return b.helpers == 0; })) {
        std::unique_lock<std::mutex> hold(s.lock);
        s.helper_left.wait(hold, [&b] { return b.helpers == 0; });
    }
    for (int k = 0; k < count; ++k) delete tasks[k];
    // Every task has ended, and the helpers' stores are seen through their count.
    if (b.error) std::rethrow_exception(b.error);
}

}  // namespace detail

}  // namespace util
}  // namespace ridizur
