// The no-GPU check: every GPU entry point, run where no GPU can be reached, must report the
// runtime's error and return without crashing or leaking. Each check registers itself with
// NOGPU_CHECK(name) { ... } in a source of its own under tests/nogpu/.
#pragma once

#include <qorculib3/qorcu_gpu.hpp>

#include <string>

namespace nogpu {

class context {
public:
    /// Records a failed expectation.
    void expect(bool ok, const std::string& what);
    int failures() const { return failures_; }

private:
    int failures_ = 0;
};

using check_fn = void (*)(context&);
int add_check(const char* name, check_fn fn);

/// Standard output written while `f` runs.
template <class F>
std::string capture(F&& f);

/// The runtime's text for the error a call gets here (no device, or no driver).
std::string runtime_error_text();

/// True when `out` holds the line "<label> <runtime error text>" (label as the library prints it).
bool printed_runtime_error(const std::string& out, const std::string& label);

// Implementation detail of capture(): redirects file descriptor 1 to a temporary file.
class stdout_capture {
public:
    stdout_capture();
    ~stdout_capture();
    std::string text();

private:
    int saved_fd_ = -1;
    int file_fd_ = -1;
};

template <class F>
std::string capture(F&& f) {
    stdout_capture c;
    f();
    return c.text();
}

}  // namespace nogpu

#define NOGPU_CHECK(name)                                                     \
    static void name(nogpu::context& ctx);                                     \
    static const int name##_registered = nogpu::add_check(#name, name);        \
    static void name(nogpu::context& ctx)
