// The default grids when the occupancy query fails: the Philox fills fall back to a fixed count
// of resident threads and still fill every element, the launch then reporting the query's error;
// the tree reductions enqueue nothing and report it. Either way the next call is whole again.
#include <qorculib3/qorcu_constants.hpp>
#include <qorculib3/qorcuarray_tree.hpp>
#include <qorculib3/qorcuphilox.hpp>

#include "qorcu_host_faults.hpp"
#include "qorcu_test_support.hpp"

#include <string>
#include <vector>

using namespace ridizur;
using namespace ridizur::random;
using qorcu_test::capture_stdout;
using qorcu_test::device_buffer;

namespace {

class OccupancyFaults : public qorcu_test::fault_test {};

const std::string query_error = std::string(": cuda error ") + cudaGetErrorString(cudaErrorLaunchFailure) + "\n";

}  // namespace

TEST_F(OccupancyFaults, APhiloxFillOverAFailedQueryFillsEveryElementAndReportsTheError) {
    const long long n = 1 << 20;
    std::vector<float> want(static_cast<std::size_t>(n));
    ASSERT_EQ(hbuff_philox_randf(want.data(), n, 11, 5), qorcu_success);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    for (const bool on_stream : {false, true}) {
        const device_buffer<float> buf(std::vector<float>(want.size(), -1.0f));
        hostgpu::fail_occupancy(1);
        int result = 0;
        const std::string printed = capture_stdout([&] {
            result =
                on_stream ? dbuff_philox_randf(buf.get(), n, 11, 5, stream) : dbuff_philox_randf(buf.get(), n, 11, 5);
        });
        EXPECT_FALSE(hostgpu::fault_armed()) << "the fill asked for the occupancy";
        EXPECT_EQ(result, qorcu_failure) << on_stream;
        EXPECT_EQ(printed, "dbuff_philox_randf" + query_error) << on_stream;
        EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
        qorcu_test::expect_same_bytes(buf.read(), want, on_stream ? "stream form" : "waiting form");
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reported and cleared";
        EXPECT_EQ(on_stream ? dbuff_philox_randf(buf.get(), n, 11, 5, stream) : dbuff_philox_randf(buf.get(), n, 11, 5),
                  qorcu_success)
            << "the next fill asks again";
    }
    cudaStreamDestroy(stream);
}

TEST_F(OccupancyFaults, ATreeReductionOverAFailedQueryEnqueuesNothingAndReportsTheError) {
    std::vector<float> values(100000);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i % 97) - 40.0f;
    const long long n = static_cast<long long>(values.size());
    const device_buffer<float> buf(values);
    const device_buffer<float> out(std::vector<float>(2, -1.0f));
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    hostgpu::defer_streams(true);
    const std::size_t before = hostgpu::pending_operations();
    const struct {
        const char* name;
        int (*reduce)(const float*, long long, float*, cudaStream_t);
    } rows[] = {
        {"dbuff_tree_sum",
         [](const float* b, long long m, float* o, cudaStream_t s) { return dbuff_tree_sum(b, m, o, s); }},
        {"dbuff_tree_minmax",
         [](const float* b, long long m, float* o, cudaStream_t s) { return dbuff_tree_minmax(b, m, o, o + 1, s); }},
    };
    for (const auto& row : rows) {
        hostgpu::fail_occupancy(1);
        int result = 0;
        const std::string printed = capture_stdout([&] { result = row.reduce(buf.get(), n, out.get(), stream); });
        EXPECT_FALSE(hostgpu::fault_armed()) << row.name;
        EXPECT_EQ(result, qorcu_failure) << row.name;
        EXPECT_EQ(printed, row.name + query_error);
        EXPECT_EQ(hostgpu::pending_operations(), before) << row.name << ": nothing enqueued";
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << row.name << ": reported and cleared";
    }
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(out.read(), std::vector<float>(2, -1.0f)) << "no output written";
    EXPECT_EQ(rows[0].reduce(buf.get(), n, out.get(), stream), qorcu_success) << "the next call asks again";
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_TRUE(qorcu_test::same_bytes(out.read()[0], hbuff_tree_sum(values.data(), n)));
    cudaStreamDestroy(stream);
}
