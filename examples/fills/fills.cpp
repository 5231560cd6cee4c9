// Fills one counter-based stream of uniform floats twice, with the host fill and the device fill,
// and writes both as 512 x 512 ndarray records to the file named on the command line (fills.bin
// by default); look.py reads them with numpy. Exits 0 when the two fills agree to the bit and the
// file is written, 1 otherwise, and 77 when there is no usable GPU (after printing the runtime's
// error; nothing is written then).
#include <qorculib3/qorcuarray.hpp>
#include <qorculib3/qorcuphilox.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int exit_no_gpu = 77;
constexpr int rows = 512, cols = 512, n = rows * cols;
constexpr std::uint64_t seed = 2024;

// Both records, then the file closed: true when every byte reached it.
bool write_records(const char* path, const ridizur::cuarray<float>& host, const ridizur::cuarray<float>& device) {
    ridizur::cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = rows;
    shape.data[1] = cols;
    std::FILE* fp = std::fopen(path, "wb");
    if (fp == nullptr) return false;
    const bool written =
        ridizur::fwrite_ndarray(fp, &shape, &host) == 1 && ridizur::fwrite_ndarray(fp, &shape, &device) == 1;
    return std::fclose(fp) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "fills.bin";
    ridizur::cuarray<float> host, device;
    host.resize(n);
    device.resize(n);

    float* buffer = nullptr;
    const cudaError_t allocated = cudaMalloc(&buffer, sizeof(float) * n);
    if (allocated != cudaSuccess) {
        std::printf("fills example: no usable GPU: %s\n", cudaGetErrorString(allocated));
        return exit_no_gpu;
    }
    using namespace ridizur::random;
    const bool filled = hbuff_philox_randf(host.data, n, seed) == 1 && dbuff_philox_randf(buffer, n, seed) == 1 &&
                        cudaMemcpy(device.data, buffer, sizeof(float) * n, cudaMemcpyDeviceToHost) == cudaSuccess;
    cudaFree(buffer);
    if (!filled) {
        std::printf("fills example: a fill failed\n");
        return 1;
    }
    const bool same = std::memcmp(host.data, device.data, sizeof(float) * n) == 0;
    if (!write_records(path, host, device)) {
        std::printf("fills example: could not write %s\n", path);
        return 1;
    }
    std::printf("fills example: %d x %d floats, host and device fills %s, written to %s\n", rows, cols,
                same ? "identical" : "DIFFERENT", path);
    return same ? 0 : 1;
}
