// Runs every registered no-GPU check and prints one line per check and a summary.
#include "nogpu_check.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace nogpu {

namespace {
struct entry {
    const char* name;
    check_fn fn;
};
std::vector<entry>& registry() {
    static std::vector<entry> checks;
    return checks;
}
}  // namespace

void context::expect(bool ok, const std::string& what) {
    if (ok) return;
    ++failures_;
    std::fprintf(stderr, "    expected: %s\n", what.c_str());
}

int add_check(const char* name, check_fn fn) {
    registry().push_back({name, fn});
    return 0;
}

stdout_capture::stdout_capture() {
    std::fflush(stdout);
    char path[] = "/tmp/qorcu_nogpu_XXXXXX";
    file_fd_ = ::mkstemp(path);
    if (file_fd_ < 0) std::abort();
    ::unlink(path);
    saved_fd_ = ::dup(1);
    ::dup2(file_fd_, 1);
}

std::string stdout_capture::text() {
    std::fflush(stdout);
    std::string out;
    char buf[512];
    ::lseek(file_fd_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(file_fd_, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    return out;
}

stdout_capture::~stdout_capture() {
    std::fflush(stdout);
    ::dup2(saved_fd_, 1);
    ::close(saved_fd_);
    ::close(file_fd_);
}

std::string runtime_error_text() {
    int count = 0;
    const cudaError_t error = cudaGetDeviceCount(&count);
    cudaGetLastError();
    return cudaGetErrorString(error);
}

bool printed_runtime_error(const std::string& out, const std::string& label) {
    return out.find(label + runtime_error_text()) != std::string::npos;
}

}  // namespace nogpu

int main() {
#if !defined(QORCU_BACKEND_CUDA)
    hostgpu::set_device_absent(true);  // the stand-in plays a machine without a GPU
#endif
    int devices = 0;
    if (cudaGetDeviceCount(&devices) == cudaSuccess && devices > 0) {
        std::printf("nogpu_check: a GPU is present, nothing to check\n");
        return 0;
    }
    int passed = 0, failed = 0;
    for (const auto& check : nogpu::registry()) {
        nogpu::context ctx;
        check.fn(ctx);
        cudaGetLastError();
        std::printf("%s %s\n", ctx.failures() == 0 ? "ok  " : "FAIL", check.name);
        (ctx.failures() == 0 ? passed : failed)++;
    }
#if !defined(QORCU_BACKEND_CUDA)
    if (hostgpu::live_blocks() != 0) {
        std::printf("FAIL device blocks left behind: %zu\n", hostgpu::live_blocks());
        ++failed;
    }
#endif
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
