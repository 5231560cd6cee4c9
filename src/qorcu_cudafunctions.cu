// The two GPU runtime reports (the error trap and the report after a launch), and the one way
// out of the library's report lines: standard output or the application's sink.
#include "qorculib3/qorcu_cudafunctions.hpp"

#include "detail/qorcu_driver.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace ridizur {

namespace {

// The application's sink and its argument; null: standard output. Held while a line is handed
// over, so that a sink that is replaced is not running once set_report_sink returns; recursive,
// so that a sink that calls the library reports through itself.
struct sink_slot {
    std::recursive_mutex lock;
    report_sink sink = nullptr;
    void* user = nullptr;
};
sink_slot& report_slot() {
    static sink_slot& slot = *new sink_slot;  // never destroyed: lines may come during exit
    return slot;
}

// Hands one line to the sink, or prints it. The sink is the application's: the check of the
// stream-ordered forms' code (tests/device_code/check_stream_forms.cmake) takes its call, made
// through a register, for the application's own.
void hand_to_report_sink(const char* line) {
    sink_slot& slot = report_slot();
    const std::lock_guard<std::recursive_mutex> hold(slot.lock);
    if (slot.sink != nullptr)
        slot.sink(line, slot.user);
    else
        std::fputs(line, stdout);
}

// A caller's format that holds one %s (and perhaps %%) with `text` in the %s's place, without
// handing the format to printf: a caller's text is printed, never interpreted, so that a stray
// conversion in it cannot read arguments that were never passed.
std::string with_text(const char* format, const char* text) {
    std::string line;
    bool substituted = false;
    for (const char* c = format; *c != '\0'; ++c) {
        if (c[0] == '%' && c[1] == '%') {
            line += '%';
            ++c;
        } else if (c[0] == '%' && c[1] == 's' && !substituted) {
            line += text;
            substituted = true;
            ++c;
        } else {
            line += *c;
        }
    }
    return line;
}

}  // namespace

void set_report_sink(report_sink sink, void* user) {
    sink_slot& slot = report_slot();
    const std::lock_guard<std::recursive_mutex> hold(slot.lock);
    std::fflush(stdout);  // what went to standard output comes before what the sink gets
    slot.sink = sink;
    slot.user = user;
}

int cuda_errortrap(const char* label) {
    const cudaError_t error = cudaGetLastError();
    if (error == cudaSuccess) return 0;
    detail::print_report("%s :%s\n", label != nullptr ? label : "", cudaGetErrorString(error));
    return 1;
}

int cuda_sync_report(const char* format) {
    cudaDeviceSynchronize();
    const cudaError_t error = cudaGetLastError();
    if (error == cudaSuccess) return 0;
    hand_to_report_sink(with_text(format != nullptr ? format : "%s\n", cudaGetErrorString(error)).c_str());
    return 1;
}

namespace detail {

void print_report(const char* format, ...) {
    // Most lines fit the buffer on the stack; a longer one is formatted again at its length.
    char buf[256];
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(buf, sizeof buf, format, arguments);
    va_end(arguments);
    if (length >= 0 && std::size_t(length) >= sizeof buf) {
        std::string line(std::size_t(length), '\0');
        std::vsnprintf(&line[0], line.size() + 1, format, again);
        hand_to_report_sink(line.c_str());
    } else if (length >= 0) {
        hand_to_report_sink(buf);
    }
    va_end(again);
}

bool reporter::pending() const {
    const cudaError_t error = cudaGetLastError();
    if (error == cudaSuccess) return false;
    this->error(error);
    return true;
}

}  // namespace detail

}  // namespace ridizur
