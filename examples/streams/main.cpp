// Two streams, each filling a buffer with a counter-based fill of its own (randint on one, u32 on
// the other) and summing it with this program's kernel (sum.cu), both enqueued without a wait and
// timed with events; then each result is checked against the synchronous fill, buffer and sum.
// Plain C++: no kernel here. Exits 0 when the results are right, 1 when they are not, and 77 when
// there is no usable GPU (after printing the runtime's error).
#include "sum.hpp"

#include <qorculib3/qorcuphilox.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int exit_no_gpu = 77;
constexpr long long n = 1 << 22;
constexpr std::uint64_t seed = 2027;

// One stream's work: its fill, written once for the stream and once for the synchronous check.
struct lane {
    const char* fill_name;
    std::function<int(void* buf, cudaStream_t stream)> fill_on;  // a null stream: the synchronous form
    std::function<int(const void* buf, unsigned long long* partial, cudaStream_t stream)> sum_on;
    cudaStream_t stream = nullptr;
    cudaEvent_t start = nullptr, stop = nullptr;
    void* buffer = nullptr;
    unsigned long long* partial = nullptr;
    std::vector<unsigned long long> host_partial = std::vector<unsigned long long>(sum_partials);
};

// Enqueues the lane's fill, sum and copy back between its two events; true when all were enqueued.
bool enqueue(lane& l) {
    return cudaEventRecord(l.start, l.stream) == cudaSuccess && l.fill_on(l.buffer, l.stream) == 1 &&
           l.sum_on(l.buffer, l.partial, l.stream) == 0 &&
           cudaMemcpyAsync(l.host_partial.data(), l.partial, sizeof(unsigned long long) * sum_partials,
                           cudaMemcpyDeviceToHost, l.stream) == cudaSuccess &&
           cudaEventRecord(l.stop, l.stream) == cudaSuccess;
}

unsigned long long total(const std::vector<unsigned long long>& partial) {
    unsigned long long sum = 0;
    for (unsigned long long p : partial) sum += p;
    return sum;
}

// The synchronous fill's buffer and its sum on the host, against the lane's buffer and sum.
bool check(const lane& l, float ms) {
    const std::size_t bytes = sizeof(std::uint32_t) * n;  // both fills have 4-byte elements
    std::vector<std::uint32_t> streamed(n), synchronous(n);
    void* reference = nullptr;
    bool ok = cudaMemcpy(streamed.data(), l.buffer, bytes, cudaMemcpyDeviceToHost) == cudaSuccess &&
              cudaMalloc(&reference, bytes) == cudaSuccess && l.fill_on(reference, nullptr) == 1 &&
              cudaMemcpy(synchronous.data(), reference, bytes, cudaMemcpyDeviceToHost) == cudaSuccess;
    cudaFree(reference);
    unsigned long long expected = 0;
    for (std::uint32_t w : synchronous) expected += w;  // the randint values are non-negative
    const bool same = ok && std::memcmp(streamed.data(), synchronous.data(), bytes) == 0;
    const unsigned long long sum = total(l.host_partial);
    std::printf("streams example: %s on its stream, %lld elements: sum %llu (synchronous: %llu), buffer %s, %.3f ms\n",
                l.fill_name, n, sum, expected, same ? "the same" : "DIFFERENT", static_cast<double>(ms));
    return same && sum == expected;
}

}  // namespace

int main() {
    lane lanes[2] = {
        {"dbuff_philox_randint [0, 1000)",
         [](void* b, cudaStream_t s) {
             int* const buf = static_cast<int*>(b);
             return s != nullptr ? ridizur::random::dbuff_philox_randint(buf, n, 0, 1000, seed, 0, s)
                                 : ridizur::random::dbuff_philox_randint(buf, n, 0, 1000, seed, 0);
         },
         [](const void* b, unsigned long long* partial, cudaStream_t s) {
             return enqueue_partial_sums(static_cast<const int*>(b), n, partial, s);
         }},
        {"dbuff_philox_u32",
         [](void* b, cudaStream_t s) {
             std::uint32_t* const buf = static_cast<std::uint32_t*>(b);
             return s != nullptr ? ridizur::random::dbuff_philox_u32(buf, n, seed, 0, s)
                                 : ridizur::random::dbuff_philox_u32(buf, n, seed, 0);
         },
         [](const void* b, unsigned long long* partial, cudaStream_t s) {
             return enqueue_partial_sums(static_cast<const std::uint32_t*>(b), n, partial, s);
         }},
    };
    const cudaError_t made = cudaStreamCreateWithFlags(&lanes[0].stream, cudaStreamNonBlocking);
    if (made != cudaSuccess) {
        std::printf("streams example: no usable GPU: %s\n", cudaGetErrorString(made));
        return exit_no_gpu;
    }
    bool ok = true;
    for (lane& l : lanes) {
        ok = ok && (l.stream != nullptr || cudaStreamCreateWithFlags(&l.stream, cudaStreamNonBlocking) == cudaSuccess) &&
             cudaEventCreate(&l.start) == cudaSuccess && cudaEventCreate(&l.stop) == cudaSuccess &&
             cudaMalloc(&l.buffer, sizeof(std::uint32_t) * n) == cudaSuccess &&
             cudaMalloc(&l.partial, sizeof(unsigned long long) * sum_partials) == cudaSuccess;
    }
    for (lane& l : lanes) ok = ok && enqueue(l);  // neither waits: the two streams may overlap
    float ms[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        ok = ok && cudaStreamSynchronize(lanes[i].stream) == cudaSuccess &&
             cudaEventElapsedTime(&ms[i], lanes[i].start, lanes[i].stop) == cudaSuccess;
    }
    if (!ok) std::printf("streams example: a GPU step failed: %s\n", cudaGetErrorString(cudaGetLastError()));
    bool right = ok;
    for (int i = 0; ok && i < 2; ++i) right = check(lanes[i], ms[i]) && right;
    for (lane& l : lanes) {
        cudaFree(l.partial);
        cudaFree(l.buffer);
        cudaEventDestroy(l.stop);
        cudaEventDestroy(l.start);
        cudaStreamDestroy(l.stream);
    }
    return right ? 0 : 1;
}
