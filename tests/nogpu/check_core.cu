// No-GPU checks of the library core.
#include <qorculib3/qorcu_cudafunctions.hpp>

#include "nogpu_check.hpp"

NOGPU_CHECK(cuda_errortrap_reports_the_runtime_error) {
    void* p = nullptr;
    ctx.expect(cudaMalloc(&p, 64) != cudaSuccess, "cudaMalloc fails");
    int r = 0;
    const std::string out = nogpu::capture([&] { r = ridizur::cuda_errortrap("x"); });
    ctx.expect(r == 1, "cuda_errortrap returns 1");
    ctx.expect(out == "x :" + nogpu::runtime_error_text() + "\n", "the label and the runtime's text, got: " + out);
}
