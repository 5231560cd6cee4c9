// A Philox fill and the tree sum of what it wrote, captured on a stream into a CUDA graph and
// launched three times; each launch is checked against the waiting forms (the waiting fill's
// buffer and its waiting tree sum, which has the same bits). The fill's offset is an argument of
// the captured launch, so a graph for the next offset is a new capture. Plain C++: no kernel here.
// Exits 0 when the results are right, 1 when they are not, and 77 when there is no usable GPU
// (after printing the runtime's error).
#include <qorculib3/qorcuarray_tree.hpp>
#include <qorculib3/qorcuphilox.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int exit_no_gpu = 77;
constexpr long long n = 1 << 20;
constexpr std::uint64_t seed = 2027;

// The fill at `offset` and its sum into device_sum, captured on `stream`; the executable graph,
// or null after a failed step.
cudaGraphExec_t capture(cudaStream_t stream, float* buffer, float* device_sum, std::uint64_t offset) {
    cudaGraph_t graph = nullptr;
    cudaGraphExec_t exec = nullptr;
    if (cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal) != cudaSuccess) return nullptr;
    const bool enqueued = ridizur::random::dbuff_philox_randf(buffer, n, seed, offset, stream) == 1 &&
                          ridizur::dbuff_tree_sum(static_cast<const float*>(buffer), n, device_sum, stream) == 1;
    // The capture ends either way; a failed step invalidated it, or left it without its work.
    const bool captured = cudaStreamEndCapture(stream, &graph) == cudaSuccess && enqueued;
    const bool made = captured && cudaGraphInstantiate(&exec, graph, 0) == cudaSuccess;
    if (graph != nullptr) cudaGraphDestroy(graph);
    return made ? exec : nullptr;
}

// One launch of the graph, and its results against the waiting forms at `offset`.
bool launch_and_check(cudaGraphExec_t exec, cudaStream_t stream, const float* buffer, const float* device_sum,
                      std::uint64_t offset, int launch) {
    std::vector<float> launched(n), waited(n);
    float sum = 0, reference_sum = 0;
    float* reference = nullptr;
    const bool ok = cudaGraphLaunch(exec, stream) == cudaSuccess && cudaStreamSynchronize(stream) == cudaSuccess &&
                    cudaMemcpy(launched.data(), buffer, sizeof(float) * n, cudaMemcpyDeviceToHost) == cudaSuccess &&
                    cudaMemcpy(&sum, device_sum, sizeof sum, cudaMemcpyDeviceToHost) == cudaSuccess &&
                    cudaMalloc(&reference, sizeof(float) * n) == cudaSuccess &&
                    ridizur::random::dbuff_philox_randf(reference, n, seed, offset) == 1 &&
                    cudaMemcpy(waited.data(), reference, sizeof(float) * n, cudaMemcpyDeviceToHost) == cudaSuccess;
    if (ok) reference_sum = ridizur::dbuff_tree_sum(static_cast<const float*>(reference), n);
    cudaFree(reference);
    const bool same_buffer = ok && std::memcmp(launched.data(), waited.data(), sizeof(float) * n) == 0;
    const bool same_sum = ok && std::memcmp(&sum, &reference_sum, sizeof sum) == 0;
    std::printf("graphs example: launch %d, offset %llu: sum %.9g (waiting form: %.9g, %s), buffer %s\n", launch,
                static_cast<unsigned long long>(offset), static_cast<double>(sum), static_cast<double>(reference_sum),
                same_sum ? "the same bits" : "DIFFERENT", same_buffer ? "the same" : "DIFFERENT");
    return same_buffer && same_sum;
}

}  // namespace

int main() {
    int device_count = 0;
    const cudaError_t found = cudaGetDeviceCount(&device_count);
    if (found != cudaSuccess || device_count == 0) {
        std::printf("graphs example: no usable GPU: %s\n", cudaGetErrorString(found));
        return exit_no_gpu;
    }
    cudaStream_t stream = nullptr;
    float* buffer = nullptr;
    float* device_sum = nullptr;
    bool right = cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking) == cudaSuccess &&
                 cudaMalloc(&buffer, sizeof(float) * n) == cudaSuccess &&
                 cudaMalloc(&device_sum, sizeof(float)) == cudaSuccess;
    const cudaGraphExec_t first = right ? capture(stream, buffer, device_sum, 0) : nullptr;
    const cudaGraphExec_t next = right ? capture(stream, buffer, device_sum, n) : nullptr;
    right = first != nullptr && next != nullptr;
    if (!right) std::printf("graphs example: a GPU step failed: %s\n", cudaGetErrorString(cudaGetLastError()));
    // Both graphs checked and printed: the first twice, then the one a new capture moved.
    right = right && (launch_and_check(first, stream, buffer, device_sum, 0, 1) &
                      launch_and_check(first, stream, buffer, device_sum, 0, 2) &
                      launch_and_check(next, stream, buffer, device_sum, n, 3));
    if (first != nullptr) cudaGraphExecDestroy(first);
    if (next != nullptr) cudaGraphExecDestroy(next);
    cudaFree(device_sum);
    cudaFree(buffer);
    cudaStreamDestroy(stream);
    return right ? 0 : 1;
}
