// Two streams, each filling a buffer with a counter-based fill of its own (randf on one, rand on
// the other) and reducing it with the tree sum into device memory, both enqueued without a wait
// and timed with events; then each result is checked against the synchronous forms: the waiting
// fill's buffer, and the host tree sum of it, which has the same bits as the device one.
// Plain C++: no kernel here. Exits 0 when the results are right, 1 when they are not, and 77 when
// there is no usable GPU (after printing the runtime's error).
#include <qorculib3/qorcuarray_tree.hpp>
#include <qorculib3/qorcuphilox.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int exit_no_gpu = 77;
constexpr long long n = 1 << 22;
constexpr std::uint64_t seed = 2027;

// The fill of each element type, on a stream or (a null stream) in its waiting form.
int fill(float* buf, cudaStream_t stream) {
    return stream != nullptr ? ridizur::random::dbuff_philox_randf(buf, n, seed, 0, stream)
                             : ridizur::random::dbuff_philox_randf(buf, n, seed, 0);
}
int fill(double* buf, cudaStream_t stream) {
    return stream != nullptr ? ridizur::random::dbuff_philox_rand(buf, n, seed, 0, stream)
                             : ridizur::random::dbuff_philox_rand(buf, n, seed, 0);
}

// One stream's work: a buffer, its sum in device memory, and the sum copied back.
template <class T>
struct lane {
    const char* name;
    cudaStream_t stream = nullptr;
    cudaEvent_t start = nullptr, stop = nullptr;
    T* buffer = nullptr;
    T* device_sum = nullptr;
    T sum = 0;

    bool make() {
        return cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking) == cudaSuccess &&
               cudaEventCreate(&start) == cudaSuccess && cudaEventCreate(&stop) == cudaSuccess &&
               cudaMalloc(&buffer, sizeof(T) * n) == cudaSuccess && cudaMalloc(&device_sum, sizeof(T)) == cudaSuccess;
    }
    // The fill, the sum and its copy back between the two events; true when all were enqueued.
    bool enqueue() {
        return cudaEventRecord(start, stream) == cudaSuccess && fill(buffer, stream) == 1 &&
               ridizur::dbuff_tree_sum(static_cast<const T*>(buffer), n, device_sum, stream) == 1 &&
               cudaMemcpyAsync(&sum, device_sum, sizeof(T), cudaMemcpyDeviceToHost, stream) == cudaSuccess &&
               cudaEventRecord(stop, stream) == cudaSuccess;
    }
    // Waits for the stream; its time between the events in ms, or -1.
    float wait() {
        float ms = -1;
        if (cudaStreamSynchronize(stream) != cudaSuccess || cudaEventElapsedTime(&ms, start, stop) != cudaSuccess)
            return -1;
        return ms;
    }
    // The waiting fill's buffer and its host tree sum, against the stream's buffer and sum.
    bool check(float ms) const {
        std::vector<T> streamed(n), synchronous(n);
        T* reference = nullptr;
        const bool ok = cudaMemcpy(streamed.data(), buffer, sizeof(T) * n, cudaMemcpyDeviceToHost) == cudaSuccess &&
                        cudaMalloc(&reference, sizeof(T) * n) == cudaSuccess && fill(reference, nullptr) == 1 &&
                        cudaMemcpy(synchronous.data(), reference, sizeof(T) * n, cudaMemcpyDeviceToHost) == cudaSuccess;
        cudaFree(reference);
        const T expected = ridizur::hbuff_tree_sum(synchronous.data(), n);
        const bool same_buffer = ok && std::memcmp(streamed.data(), synchronous.data(), sizeof(T) * n) == 0;
        const bool same_sum = std::memcmp(&sum, &expected, sizeof(T)) == 0;
        std::printf(
            "streams example: %s on its stream, %lld elements: sum %.17g (host tree sum: %.17g, %s), "
            "buffer %s, %.3f ms\n",
            name, n, static_cast<double>(sum), static_cast<double>(expected), same_sum ? "the same bits" : "DIFFERENT",
            same_buffer ? "the same" : "DIFFERENT", static_cast<double>(ms));
        return same_buffer && same_sum;
    }
    void destroy() {
        cudaFree(device_sum);
        cudaFree(buffer);
        cudaEventDestroy(stop);
        cudaEventDestroy(start);
        cudaStreamDestroy(stream);
    }
};

}  // namespace

int main() {
    lane<float> floats{"dbuff_philox_randf + dbuff_tree_sum<float>"};
    lane<double> doubles{"dbuff_philox_rand + dbuff_tree_sum<double>"};
    int device_count = 0;
    const cudaError_t found = cudaGetDeviceCount(&device_count);
    if (found != cudaSuccess || device_count == 0) {
        std::printf("streams example: no usable GPU: %s\n", cudaGetErrorString(found));
        return exit_no_gpu;
    }
    bool ok = floats.make() && doubles.make();
    ok = ok && floats.enqueue() && doubles.enqueue();  // neither waits: the two streams may overlap
    const float ms[2] = {ok ? floats.wait() : -1, ok ? doubles.wait() : -1};
    ok = ok && ms[0] >= 0 && ms[1] >= 0;
    if (!ok) std::printf("streams example: a GPU step failed: %s\n", cudaGetErrorString(cudaGetLastError()));
    const bool right = ok && (floats.check(ms[0]) & doubles.check(ms[1]));  // both checked and printed
    floats.destroy();
    doubles.destroy();
    return right ? 0 : 1;
}
