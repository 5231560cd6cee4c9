// The grid-stride loop helper: each thread sees exactly its own indices, in its own order, both
// run thread by thread and as the library's kernels run it (on the host backend, runs of blocks
// in lockstep).
#include <qorculib3/qorcu_gpu.hpp>

#include "qorcu_test_support.hpp"

#include <vector>

namespace {

struct visit_state {
    long long thread = -1;
    int count = 0;
};

// For each index: the thread that visited it and that thread's visit number; for each thread:
// its number of visits and how often finish ran.
struct visit_log {
    long long* owner;
    int* rank;
    int* visits;
    int* finishes;
};

template <bool lockstep>
QORCU_KERNEL void record_visits_kf(long long n, visit_log log) {
    auto init = [](long long t) { return visit_state{t, 0}; };
    auto step = [log](visit_state& s, long long i) {
        log.owner[i] = s.thread;
        log.rank[i] = s.count++;
    };
    auto finish = [log](visit_state& s, long long t) {
        log.visits[t] = s.thread == t ? s.count : -1;
        log.finishes[t] += 1;
    };
    if (lockstep)
        ridizur::qorcu_grid_stride(n, init, step, finish);
    else
        ridizur::qorcu_grid_stride_thread(n, init, step, finish);
}

struct visits {
    std::vector<long long> owner;
    std::vector<int> rank, count, finishes;
};

enum class launch_form { plain, grid_stride };

template <bool lockstep, launch_form form = launch_form::plain>
visits run(unsigned blocks, unsigned threads, long long n) {
    const std::vector<int> per_thread(std::size_t(blocks) * threads, 0);
    // One spare element each, so that n = 0 still allocates.
    qorcu_test::device_buffer<long long> owner(std::vector<long long>(std::size_t(n) + 1, -1));
    qorcu_test::device_buffer<int> rank(std::vector<int>(std::size_t(n) + 1, -1));
    qorcu_test::device_buffer<int> count(per_thread), finishes(per_thread);
    const visit_log log{owner.get(), rank.get(), count.get(), finishes.get()};
    if (form == launch_form::grid_stride)
        ridizur::qorcu_launch_grid_stride(record_visits_kf<lockstep>, dim3(blocks), dim3(threads), n, log);
    else
        ridizur::qorcu_launch(record_visits_kf<lockstep>, dim3(blocks), dim3(threads), n, log);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    return {owner.read(), rank.read(), count.read(), finishes.read()};
}

}  // namespace

TEST(GridStride, EachThreadVisitsItsOwnIndicesInOrderEitherWay) {
    QORCU_NEEDS_DEVICE();
    struct geometry {
        unsigned blocks, threads;
        long long n;
    };
    const geometry table[] = {
        {1, 1, 0},
        {1, 1, 5},
        {1, 7, 3},
        {3, 64, 192},
        {3, 64, 193},
        {10, 512, 100000},
        {4, 1024, 4095},
        {129, 128, 16512},
        {2, 3, 1},
        {129, 128, 100000},
        {37, 100, 11111},
        {256, 512, 1000003},
        {3000, 512, 2000000},  // runs wider than one lockstep group
    };
    for (const geometry& g : table) {
        const long long stride = (long long)g.blocks * g.threads;
        const visits by_thread = run<false>(g.blocks, g.threads, g.n);
        const visits by_block = run<true>(g.blocks, g.threads, g.n);
        const visits by_form = run<true, launch_form::grid_stride>(g.blocks, g.threads, g.n);
        for (long long i = 0; i < g.n; ++i) {
            ASSERT_EQ(by_thread.owner[i], i % stride) << i;
            ASSERT_EQ(by_thread.rank[i], i / stride) << i;
        }
        for (long long t = 0; t < stride; ++t) {
            const int expected = g.n > t ? int((g.n - 1 - t) / stride + 1) : 0;
            ASSERT_EQ(by_thread.count[t], expected) << "thread " << t;
            ASSERT_EQ(by_thread.finishes[t], 1) << "thread " << t;
        }
        EXPECT_EQ(by_block.owner, by_thread.owner);
        EXPECT_EQ(by_block.rank, by_thread.rank);
        EXPECT_EQ(by_block.count, by_thread.count);
        EXPECT_EQ(by_block.finishes, by_thread.finishes);
        EXPECT_EQ(by_form.owner, by_thread.owner);
        EXPECT_EQ(by_form.rank, by_thread.rank);
        EXPECT_EQ(by_form.count, by_thread.count);
        EXPECT_EQ(by_form.finishes, by_thread.finishes);
    }
}

namespace {

// The stateless form: how often each index was visited.
QORCU_KERNEL void count_visits_kf(long long n, int* visits) {
    ridizur::qorcu_grid_stride(n, [visits](long long i) { visits[i] += 1; });
}

}  // namespace

TEST(GridStride, TheStatelessFormVisitsEveryIndexOnce) {
    QORCU_NEEDS_DEVICE();
    struct geometry {
        unsigned blocks, threads;
        long long n;
    };
    const geometry table[] = {{1, 1, 0},         {1, 1, 5},        {3, 64, 193},
                              {129, 128, 16512}, {37, 100, 11111}, {3000, 512, 2000000}};
    for (const geometry& g : table)
        for (const bool grid_stride_form : {false, true}) {
            qorcu_test::device_buffer<int> visits(std::vector<int>(std::size_t(g.n) + 1, 0));
            if (grid_stride_form)
                ridizur::qorcu_launch_grid_stride(count_visits_kf, dim3(g.blocks), dim3(g.threads), g.n, visits.get());
            else
                ridizur::qorcu_launch(count_visits_kf, dim3(g.blocks), dim3(g.threads), g.n, visits.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            std::vector<int> expected(std::size_t(g.n) + 1, 1);
            expected.back() = 0;  // the spare element past n
            EXPECT_EQ(visits.read(), expected)
                << g.blocks << " x " << g.threads << ", n = " << g.n << (grid_stride_form ? ", grid-stride form" : "");
        }
}
