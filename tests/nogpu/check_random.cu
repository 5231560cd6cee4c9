// No-GPU checks of the random fills and the random self-checks that use the GPU.
#include <qorculib3/qorculib3.hpp>

#include "nogpu_check.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ridizur::random::xoroshiro::xs64ss_state;

bool same(const xs64ss_state& a, const xs64ss_state& b) { return a.s[0] == b.s[0] && a.s[1] == b.s[1]; }

// A device fill on a buffer the runtime could not give: one message, result 1, the caller's state
// advanced as for N elements.
template <class F>
void check_device_fill(nogpu::context& ctx, const std::string& name, F fill) {
    xs64ss_state st(3u), want(3u);
    ridizur::random::rand_state_increment(128, &want);
    int result = 0;
    const std::string out = nogpu::capture([&] { result = fill(&st); });
    ctx.expect(result == 1, name + " returns 1");
    ctx.expect(out == "dbuff_randf: cuda error " + nogpu::runtime_error_text() + "\n", name + " prints its message, got: " + out);
    ctx.expect(same(st, want), name + " advances the state");
}

// Runs `f` inside a fresh folder laid out as the self-check runner lays it out; removes it after.
template <class F>
std::string in_selfcheck_folder(F f) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("qorcu_nogpu_" + std::to_string(::getpid()));
    fs::create_directories(dir / "test_scripts");
    fs::create_directories(dir / "run" / "test_scripts");
    const fs::path previous = fs::current_path();
    fs::current_path(dir / "run");
    const std::string out = nogpu::capture(f);
    fs::current_path(previous);
    fs::remove_all(dir);
    return out;
}

}  // namespace

NOGPU_CHECK(device_random_fills_report_the_runtime_error) {
    using namespace ridizur::random;
    std::vector<float> f(10);
    std::vector<double> d(10);
    std::vector<int> i(10);
    // Host addresses: with no GPU nothing may run, so nothing may touch them either.
    check_device_fill(ctx, "dbuff_randf", [&](xs64ss_state* st) { return dbuff_randf(f.data(), 10, st); });
    check_device_fill(ctx, "dbuff_rand", [&](xs64ss_state* st) { return dbuff_rand(d.data(), 10, st); });
    check_device_fill(ctx, "dbuff_randnf", [&](xs64ss_state* st) { return dbuff_randnf(f.data(), 10, st); });
    check_device_fill(ctx, "dbuff_randn", [&](xs64ss_state* st) { return dbuff_randn(d.data(), 10, st); });
    check_device_fill(ctx, "dbuff_randint", [&](xs64ss_state* st) { return dbuff_randint(i.data(), 10, 0, 10, st); });
    ctx.expect(f == std::vector<float>(10) && d == std::vector<double>(10) && i == std::vector<int>(10),
               "the buffers are untouched");
}

NOGPU_CHECK(lcg_fills_report_the_runtime_error) {
    std::vector<float> f(10);
    for (const auto fill : {ridizur::dbuff_rand_dpr32, ridizur::dbuff_rand_dpr32n}) {
        int seed = 15;
        const std::string out = nogpu::capture([&] { fill(f.data(), 10, &seed, 2, 4); });
        ctx.expect(out == "qorcu::dbuff_rand_dpr32 error: " + nogpu::runtime_error_text() + "\n",
                   "the LCG fill prints its message, got: " + out);
        ctx.expect(seed != 15, "the caller's seed is handed on");
    }
    long seed64 = 15;
    const std::string out = nogpu::capture([&] { ridizur::dbuff_rand_dpr64(f.data(), 10, &seed64, 2, 4); });
    ctx.expect(out.empty() && seed64 == 15, "dbuff_rand_dpr64 does nothing");
    ctx.expect(f == std::vector<float>(10), "the buffer is untouched");
}

NOGPU_CHECK(random_selfchecks_report_the_runtime_error) {
    const std::string text = nogpu::runtime_error_text();
    const std::string gpu_fills = in_selfcheck_folder([] {
        ridizur::random::qorcurand_tests2_2();
        ridizur::random::qorcurand_tests2_4();
    });
    ctx.expect(gpu_fills.find("dbuff_randf execution time: ") != std::string::npos &&
                   gpu_fills.find("dbuff_randint execution time: ") != std::string::npos,
               "the GPU fills are timed, got: " + gpu_fills);
    std::size_t messages = 0;
    for (std::size_t at = 0; (at = gpu_fills.find("dbuff_randf: cuda error " + text + "\n", at)) != std::string::npos; ++at)
        ++messages;
    ctx.expect(messages == 2, "each GPU fill prints its message once, got: " + gpu_fills);
    const std::string lcg = in_selfcheck_folder([] { ridizur::test_dbuff_rand_dpr32(); });
    ctx.expect(lcg == "Tests of dbuff_rand_dpr32...\nqorcu::dbuff_rand_dpr32 error: " + text + "\n",
               "test_dbuff_rand_dpr32 reports and stops, got: " + lcg);
}
