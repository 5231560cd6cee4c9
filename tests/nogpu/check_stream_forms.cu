// No-GPU checks of the stream-ordered forms of the device buffer operations and the state fills:
// each finds the runtime's error pending before the call (a runtime without a usable device keeps
// it pending), says so, returns -1, enqueues nothing and leaves the caller's state or seed and
// its memory alone.
#include <qorculib3/qorcuarray_dops.hpp>
#include <qorculib3/qorcurandom1_dbuff.hpp>

#include "qorcu_nogpu.hpp"
#include "qorcu_random_test_support.hpp"

#include <functional>
#include <string>
#include <vector>

using namespace ridizur;
using ridizur::random::xoroshiro::xs64ss_state;

TEST_F(NoGpu, StreamFormsFindTheRuntimesErrorPendingAndEnqueueNothing) {
    // Host addresses: nothing may run, so nothing may touch them either.
    std::vector<float> f(10, -1.0f);
    std::vector<double> d(10, -1.0);
    std::vector<int> i(10, -1);
    xs64ss_state st(9u);
    int seed = 15;
    const cudaStream_t stream = nullptr;
    const struct {
        const char* name;
        std::function<int()> call;
    } forms[] = {
        {"qorcu::dbuff_sum", [&] { return dbuff_sum(f.data(), 10, f.data() + 9, stream); }},
        {"qorcu::dbuff_sum", [&] { return dbuff_sum(i.data(), 10, i.data() + 9, stream); }},
        {"qorcu::dbuff_minmax", [&] { return dbuff_minmax(d.data(), 10, d.data(), d.data() + 1, stream); }},
        {"qorcu::dbuff_setall", [&] { return dbuff_setall(f.data(), 10, 2.0f, stream); }},
        {"qorcu::dbuff_setall", [&] { return dbuff_setall(i.data(), 10, 2, 4, 32, stream); }},
        {"dbuff_randf", [&] { return random::dbuff_randf(f.data(), 10, &st, stream); }},
        {"dbuff_randf", [&] { return random::dbuff_rand(d.data(), 10, &st, stream); }},
        {"dbuff_randf", [&] { return random::dbuff_randnf(f.data(), 10, &st, stream); }},
        {"dbuff_randf", [&] { return random::dbuff_randn(d.data(), 10, &st, stream); }},
        {"dbuff_randf", [&] { return random::dbuff_randint(i.data(), 10, 0, 10, &st, stream); }},
        {"qorcu::dbuff_rand_dpr32", [&] { return dbuff_rand_dpr32(f.data(), 10, &seed, 2, 4, stream); }},
        {"qorcu::dbuff_rand_dpr32", [&] { return dbuff_rand_dpr32n(f.data(), 10, &seed, 2, 4, stream); }},
    };
    for (const auto& form : forms) {
        int result = 0;
        const std::string out = qorcu_test::capture_stdout([&] { result = form.call(); });
        EXPECT_EQ(result, -1) << form.name;
        EXPECT_EQ(out, std::string(form.name) + ": a runtime error was pending before the call (" +
                           qorcu_test::runtime_error_text() + "); nothing enqueued\n");
    }
    EXPECT_TRUE(qorcu_test::same_state(st, xs64ss_state(9u)) && seed == 15) << "no state moved";
    EXPECT_TRUE(f == std::vector<float>(10, -1.0f) && d == std::vector<double>(10, -1.0) &&
                i == std::vector<int>(10, -1))
        << "nothing written";
}
