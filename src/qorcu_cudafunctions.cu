// The two GPU runtime reports (the error trap and the report after a launch) and the printing
// of the library's own GPU reports.
#include "qorculib3/qorcu_cudafunctions.hpp"

#include "detail/qorcu_driver.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ridizur {

namespace {

// Prints a caller's format that holds one %s (and perhaps %%) with `text` in the %s's place,
// without handing the format to printf: a caller's text is printed, never interpreted, so that
// a stray conversion in it cannot read arguments that were never passed.
void print_with_text(const char* format, const char* text) {
    bool substituted = false;
    for (const char* c = format; *c != '\0'; ++c) {
        if (c[0] == '%' && c[1] == '%') {
            std::putchar('%');
            ++c;
        } else if (c[0] == '%' && c[1] == 's' && !substituted) {
            std::fputs(text, stdout);
            substituted = true;
            ++c;
        } else {
            std::putchar(*c);
        }
    }
}

}  // namespace

int cuda_errortrap(const char* label) {
    const cudaError_t error = cudaGetLastError();
    if (error == cudaSuccess) return 0;
    std::printf("%s :%s\n", label != nullptr ? label : "", cudaGetErrorString(error));
    return 1;
}

int cuda_sync_report(const char* format) {
    cudaDeviceSynchronize();
    const cudaError_t error = cudaGetLastError();
    if (error == cudaSuccess) return 0;
    print_with_text(format != nullptr ? format : "%s\n", cudaGetErrorString(error));
    return 1;
}

namespace detail {

void print_report(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

bool reporter::pending() const {
    const cudaError_t error = cudaGetLastError();
    if (error == cudaSuccess) return false;
    this->error(error);
    return true;
}

}  // namespace detail

}  // namespace ridizur
