// The fault sweep: every public entry point that touches the GPU or memory it is given, run as it
// is, with its k-th device allocation failing, with its k-th copy failing (k = 1, 2, ... until the
// call makes no more), with the device gone after the caller's memory was allocated, and with its
// bad sizes and null pointers. After every case the call has reported a failure exactly when one happened, the
// caller's host data and device handles are intact, and once the caller has released what it
// holds no device block is left. One table of entry points, one loop over the faults.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_array_test_support.hpp"
#include "qorcu_host_faults.hpp"
#include "qorcu_random_test_support.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace ridizur;
using qorcu_test::device_buffer;
using random::xoroshiro::xs64ss_state;

namespace {

enum class fault_kind { none, allocation, copy, absent };

struct fault {
    fault_kind kind;
    int k;  // which allocation or copy fails
};

std::string describe(const fault& f) {
    switch (f.kind) {
    case fault_kind::none: return "without a fault";
    case fault_kind::allocation: return "allocation " + std::to_string(f.k) + " failing";
    case fault_kind::copy: return "copy " + std::to_string(f.k) + " failing";
    case fault_kind::absent: return "the device gone";
    }
    return "";
}

// True when the output reports a failure: a runtime error's text, the host running out of memory,
// or a failed send in the self-check's words.
bool reports_failure(const std::string& out) {
    const cudaError_t errors[] = {
        cudaErrorInvalidValue, cudaErrorMemoryAllocation, cudaErrorInvalidConfiguration, cudaErrorInvalidDevicePointer,
        cudaErrorNoDevice,     cudaErrorLaunchFailure,    cudaErrorNotSupported};
    for (const cudaError_t e : errors)
        if (out.find(cudaGetErrorString(e)) != std::string::npos) return true;
    return out.find("out of host memory") != std::string::npos || out.find("error: res=-") != std::string::npos;
}

// One case: an entry point with one set of arguments under one fault. The row sets up what the
// caller holds, makes the call through call(), checks what the caller holds and releases it.
class sweep_case {
public:
    sweep_case(std::string name, fault f) : name_(std::move(name)), fault_(f), blocks_before_(hostgpu::live_blocks()) {}

    /// Runs `entry` (which returns true when its result tells of a failure) with the fault armed.
    /// `refused`: the arguments are ones that the call must report.
    template <class Entry>
    void call(Entry entry, bool refused = false) {
        cudaGetLastError();
        const unsigned long refusals = hostgpu::refused_calls();
        arm();
        bool result_failure = false;
        output_ = qorcu_test::capture_stdout([&] { result_failure = entry(); });
        reached_ = fault_.kind == fault_kind::none || fault_.kind == fault_kind::absent || !hostgpu::fault_armed();
        disarm();
        failed_ = refused || hostgpu::refused_calls() != refusals;
        const bool pending = cudaGetLastError() != cudaSuccess;
        const bool reported = result_failure || pending || reports_failure(output_);
        check(reported == failed_,
              failed_ ? "the failure is not reported" : "a failure is reported where none happened");
    }

    /// True when the call failed: the runtime refused it something, or its arguments were bad.
    bool failed() const { return failed_; }
    void check(bool ok, const std::string& what) {
        if (ok) return;
        passed_ = false;
        ADD_FAILURE() << name_ << ", " << describe(fault_) << ": " << what << "\nit printed: " << output_;
    }
    /// After the row: checks that no device block is left, and tells whether every check held.
    bool finish() {
        check(hostgpu::live_blocks() == blocks_before_, "device blocks are left behind");
        return passed_;
    }
    /// False when the call made fewer allocations or copies than the one armed to fail.
    bool reached() const { return reached_; }
    /// What the call printed.
    const std::string& output() const { return output_; }
    /// True when the case runs without a fault of the device's.
    bool device_sound() const { return fault_.kind == fault_kind::none; }

private:
    void arm() const {
        hostgpu::fail_allocation(fault_.kind == fault_kind::allocation ? fault_.k : 0);
        hostgpu::fail_copy(fault_.kind == fault_kind::copy ? fault_.k : 0);
        hostgpu::set_device_absent(fault_.kind == fault_kind::absent);
    }
    static void disarm() {
        hostgpu::fail_allocation(0);
        hostgpu::fail_copy(0);
        hostgpu::set_device_absent(false);
    }

    std::string name_;
    fault fault_;
    std::size_t blocks_before_;
    std::string output_;
    bool failed_ = false, reached_ = true, passed_ = true;
};

// ---- what the caller holds -------------------------------------------------------------------

// Makes `a` an array of n elements 0.5, 1.5, ...
void make_counting(cuarray<float>& a, int n) {
    a.resize(n);
    for (int i = 0; i < n; ++i) a.data[i] = float(i) + 0.5f;
}

bool same_contents(const cuarray<float>& a, int n) {
    if (a.length != n) return false;
    for (int i = 0; i < n; ++i)
        if (a.data[i] != float(i) + 0.5f) return false;
    return true;
}

// A device copy handed back is null or a whole one: a live structure whose block is live at its
// length.
bool sound_device_copy(const cuarray<float>* d) {
    if (d == nullptr) return true;
    if (!hostgpu::is_device_range(d, sizeof *d)) return false;
    const auto fields = ridizur::detail::read_device_cuarray(d);
    return fields.read && (fields.length == 0 ? fields.data == nullptr
                                              : hostgpu::is_device_range(fields.data, sizeof(float) * fields.length));
}

// The elements of a whole device copy.
std::vector<float> device_contents(const cuarray<float>* d) {
    const auto fields = ridizur::detail::read_device_cuarray(d);
    return qorcu_test::read_device(fields.data, fields.length);
}

// The host side of a mirrored array: counts, storage addresses and contents.
struct host_side {
    std::vector<int> counts;
    std::vector<int*> storage;
    std::vector<std::vector<int>> contents;
    bool operator==(const host_side& o) const {
        return counts == o.counts && storage == o.storage && contents == o.contents;
    }
};
host_side host_side_of(const curarray<int>* q) {
    host_side h;
    for (int j = 0; j < q->length; ++j) {
        h.counts.push_back(q->Ns[j]);
        h.storage.push_back(q->hostarrays[j]);
        h.contents.emplace_back(q->hostarrays[j], q->hostarrays[j] + (q->hostarrays[j] != nullptr ? q->Ns[j] : 0));
    }
    return h;
}

// A mirrored array of 6 sub-arrays of sizes j % 3 holding 10 j + k, mirrored when `mirror`.
curarray<int>* mirrored_array(bool mirror) {
    curarray<int>* q = nullptr;
    curarray_new(&q, 6);
    for (int j = 0; j < 6; ++j) {
        curarray_resize_array(q, j, j % 3);
        for (int k = 0; k < j % 3; ++k) q->hostarrays[j][k] = 10 * j + k;
    }
    if (mirror) curarray_device_new(q);
    return q;
}

// A mirror is absent or sound: live lists naming, for each sub-array, no block or a live block
// of its count, the same the host names; and a kernel can walk it.
bool sound_mirror(const curarray<int>* q) {
    if (q->devptr == nullptr) return true;
    if (!hostgpu::is_device_range(q->devptr, sizeof *q->devptr)) return false;
    const qorcu_test::mirror_view m = qorcu_test::read_mirror(q);
    const auto live_list = [q](const void* list, std::size_t entry) {
        return q->length == 0 || hostgpu::is_device_range(list, entry * std::size_t(q->length));
    };
    bool sound = live_list(m.structure.Ns, sizeof(int)) && live_list(m.structure.devarrays, sizeof(int*));
    for (int j = 0; sound && j < q->length; ++j)
        sound = m.blocks[j] == q->devarrays[j] &&
                (m.blocks[j] == nullptr || hostgpu::is_device_range(m.blocks[j], sizeof(int) * m.counts[j]));
    if (sound) qorcu_launch(test_qorcurarray1_kf1, dim3(8), dim3(1), q->devptr);
    return sound && cudaGetLastError() == cudaSuccess;
}

// Checks what a caller of a curarray operation holds after the call, and releases it. Where the
// call failed the host side is as it was, and a mirror is always sound.
void check_and_delete(sweep_case& c, curarray<int>*& q, const host_side& before, bool host_may_change) {
    if (q == nullptr) return;
    c.check(sound_mirror(q), "the mirror names freed or unset memory");
    if (c.failed() && !host_may_change) c.check(host_side_of(q) == before, "the host side changed");
    c.check(curarray_delete(&q) == qorcu_success && q == nullptr, "the caller cannot release the array");
}

// ---- the entry points ------------------------------------------------------------------------

struct entry_point {
    const char* name;
    int argument_sets;  // the first is the normal one, the others bad sizes or null pointers
    void (*run)(sweep_case& c, int arguments);
};

// The sends of a cuarray: 0 over a copy of another length, 1 an empty array, 2 a null dptr.
void run_send_overwrite(sweep_case& c, int arguments) {
    cuarray<float> a;
    make_counting(a, arguments == 1 ? 0 : 5);
    cuarray<float> earlier;
    make_counting(earlier, 3);
    cuarray<float>* d = nullptr;
    if (arguments == 0) earlier.device_send(&d);
    c.call([&] { return a._device_send_overwrite(arguments == 2 ? nullptr : &d) < 0; }, arguments == 2);
    c.check(same_contents(a, a.length), "the host array changed");
    c.check(sound_device_copy(d), "the device copy handed back is not whole");
    c.check(a.device_free(&d) >= 0 && d == nullptr, "the caller cannot release the device copy");
}

// 0 in place (same length), 1 replacing a copy of another length, 2 a first copy, 3 a null dptr.
void run_send(sweep_case& c, int arguments) {
    cuarray<float> a;
    make_counting(a, 5);
    cuarray<float> earlier;
    make_counting(earlier, arguments == 1 ? 3 : 5);
    cuarray<float>* d = nullptr;
    if (arguments <= 1) earlier.device_send(&d);
    c.call([&] { return a.device_send(arguments == 3 ? nullptr : &d) < 0; }, arguments == 3);
    c.check(same_contents(a, 5), "the host array changed");
    c.check(sound_device_copy(d), "the device copy handed back is not whole");
    if (!c.failed())
        c.check(device_contents(d) == std::vector<float>(a.data, a.data + 5), "the device copy is not the array");
    c.check(a.device_free(&d) >= 0 && d == nullptr, "the caller cannot release the device copy");
}

// 0 a device copy, 1 a null handle, 2 a null dptr.
void run_device_free(sweep_case& c, int arguments) {
    cuarray<float> a;
    make_counting(a, 4);
    cuarray<float>* d = nullptr;
    if (arguments == 0) a.device_send(&d);
    c.call([&] { return a.device_free(arguments == 2 ? nullptr : &d) < 0; });
    c.check(c.failed() || d == nullptr, "a released copy is still named");
    c.check(sound_device_copy(d), "a kept device copy is not whole");
    c.check(a.device_free(&d) >= 0 && d == nullptr, "the caller cannot release the device copy");
}

// 0 ten sub-arrays, 1 a negative length, 2 a null q.
void run_curarray_new(sweep_case& c, int arguments) {
    curarray<int>* q = nullptr;
    c.call([&] {
        curarray_new(arguments == 2 ? nullptr : &q, arguments == 1 ? -1 : 10);
        return false;
    });
    c.check((q != nullptr) == (arguments == 0), "the structure is missing or made for bad arguments");
    check_and_delete(c, q, host_side{}, true);
}

// The mirror operations, on a mirrored array (arguments 0), one without mirror (1), or null (2).
template <class Op>
void run_mirror_op(sweep_case& c, int arguments, Op op, bool host_may_change) {
    curarray<int>* q = mirrored_array(arguments == 0);
    if (arguments == 0) {
        // The host and the mirror differ: a push has blocks to replace, a pull storage to change.
        curarray_resize_array(q, 1, 4);
        curarray_resize_array(q, 2, 0);
        qorcu_launch(test_qorcurarray1_kf1, dim3(6), dim3(1), q->devptr);
    }
    const host_side before = host_side_of(q);
    c.call([&] { return op(arguments == 2 ? nullptr : q); });
    check_and_delete(c, q, before, host_may_change);
}

void run_device_new(sweep_case& c, int arguments) {
    run_mirror_op(
        c, arguments,
        [](curarray<int>* q) {
            curarray_device_new(q);
            return false;  // it reports by the pending error
        },
        false);
}
void run_push(sweep_case& c, int arguments) {
    run_mirror_op(
        c, arguments, [](curarray<int>* q) { return curarray_push(q) < 0; }, false);
}
void run_pull(sweep_case& c, int arguments) {
    run_mirror_op(
        c, arguments, [](curarray<int>* q) { return curarray_pull(q) < 0; }, false);
}
void run_device_delete(sweep_case& c, int arguments) {
    run_mirror_op(
        c, arguments, [](curarray<int>* q) { return curarray_device_delete(q) < 0; }, false);
}

// 0 with a mirror, 1 without, 2 a null *q.
void run_delete(sweep_case& c, int arguments) {
    curarray<int>* q = arguments == 2 ? nullptr : mirrored_array(arguments == 0);
    const host_side before = q != nullptr ? host_side_of(q) : host_side{};
    c.call([&] { return curarray_delete(&q) < 0; });
    c.check(c.failed() || q == nullptr, "the structure was not released");
    check_and_delete(c, q, before, false);
}

// The reductions and set-all on a buffer of 5000 ones, with N and a null buffer as the arguments say.
struct buffer_arguments {
    int n;
    bool null_buffer;
};
const buffer_arguments buffer_sizes[] = {{5000, false}, {50, false}, {0, false}, {-1, false}, {5000, true}};

template <class T>
void run_sum(sweep_case& c, int arguments) {
    const buffer_arguments& a = buffer_sizes[arguments];
    const device_buffer<T> buf(std::vector<T>(5000, T(1)));
    T sum = T(-1);
    c.call([&] {
        sum = dbuff_sum(a.null_buffer ? nullptr : buf.get(), a.n);
        return false;
    });
    if (!c.failed()) c.check(sum == T(a.null_buffer || a.n < 0 ? 0 : a.n), "a wrong sum");
}

template <class T>
void run_minmax(sweep_case& c, int arguments) {
    const buffer_arguments& a = buffer_sizes[arguments];
    std::vector<T> values(5000);
    for (int i = 0; i < 5000; ++i) values[std::size_t(i)] = T(i % 97);
    const device_buffer<T> buf(values);
    T lo = T(-1), hi = T(-1);
    c.call([&] {
        dbuff_minmax(a.null_buffer ? nullptr : buf.get(), a.n, &lo, &hi);
        return false;
    });
    const bool empty = a.null_buffer || a.n <= 0;
    if (!c.failed()) c.check(lo == T(0) && hi == (empty ? T(0) : T(a.n < 97 ? a.n - 1 : 96)), "wrong extremes");
}

template <class T>
void run_setall(sweep_case& c, int arguments) {
    const struct {
        int n, blocks, threads;
        bool null_buffer;
    } table[] = {{10, 2, 3, false}, {10, 0, 3, false}, {10, 1, 2000, false}, {0, 2, 3, false}, {10, 2, 3, true}};
    const auto& a = table[arguments];
    const device_buffer<T> buf(std::vector<T>(10, T(1)));
    c.call([&] {
        dbuff_setall(a.null_buffer ? nullptr : buf.get(), a.n, T(2), a.blocks, a.threads);
        return false;
    });
}

// The tree reductions over 5000 values i % 97 (sum 238834, extremes 0 and 96), with the sizes
// and null buffer of buffer_sizes; a negative N and a null buffer are refused. The stream-ordered
// forms write to a device block that the row reads back after waiting for the device.
std::vector<float> tree_values() {
    std::vector<float> values(5000);
    for (int i = 0; i < 5000; ++i) values[std::size_t(i)] = float(i % 97);
    return values;
}
bool tree_refused(const buffer_arguments& a) { return a.n < 0 || (a.null_buffer && a.n > 0); }

void run_tree_sum(sweep_case& c, int arguments, bool stream_ordered) {
    const buffer_arguments& a = buffer_sizes[arguments];
    const std::vector<float> values = tree_values();
    const device_buffer<float> buf(values);
    const device_buffer<float> out(std::vector<float>(1, -1.0f));
    float expected = 0.0f;
    for (int i = 0; i < a.n; ++i) expected += values[std::size_t(i)];  // exact: integers below 2^24
    float sum = -1.0f;
    c.call(
        [&] {
            const float* b = a.null_buffer ? nullptr : buf.get();
            if (stream_ordered) return dbuff_tree_sum(b, a.n, out.get(), cudaStream_t(0)) < 0;
            sum = dbuff_tree_sum(b, a.n);
            return sum != expected || tree_refused(a);  // it reports by its message and a sum of 0
        },
        tree_refused(a));
    if (stream_ordered && !c.failed()) {
        c.check(cudaDeviceSynchronize() == cudaSuccess, "the enqueued work failed");
        sum = out.read()[0];
    }
    if (!c.failed()) c.check(sum == expected, "a wrong sum");
}

// The extremes take the arguments of buffer_sizes (0 to 4), then 5000 and 0 elements with a null
// out_min (5, 6) and with a null out_max (7, 8), which are not written. A stream-ordered call that
// fails writes neither output, but for a zero that its N = 0 set before the refused one (the
// second output is then left as it was).
void run_tree_minmax(sweep_case& c, int arguments, bool stream_ordered) {
    const buffer_arguments& a =
        arguments < 5 ? buffer_sizes[arguments] : buffer_arguments{arguments % 2 ? 5000 : 0, false};
    const bool with_min = arguments < 5 || arguments > 6, with_max = arguments < 7;
    const device_buffer<float> buf(tree_values());
    const device_buffer<float> out(std::vector<float>(2, -1.0f));
    float extremes[2] = {-1.0f, -1.0f};
    c.call(
        [&] {
            const float* b = a.null_buffer ? nullptr : buf.get();
            float* const min_out = with_min ? (stream_ordered ? out.get() : &extremes[0]) : nullptr;
            float* const max_out = with_max ? (stream_ordered ? out.get() + 1 : &extremes[1]) : nullptr;
            if (stream_ordered) return dbuff_tree_minmax(b, a.n, min_out, max_out, cudaStream_t(0)) < 0;
            return dbuff_tree_minmax(b, a.n, min_out, max_out) < 0;
        },
        tree_refused(a));
    if (stream_ordered) {
        c.check(cudaDeviceSynchronize() == cudaSuccess || c.failed(), "the enqueued work failed");
        const std::vector<float> got = out.read();
        extremes[0] = got[0], extremes[1] = got[1];
        const float last = with_max ? extremes[1] : extremes[0];
        if (c.failed()) c.check(last == -1.0f && (a.n == 0 || extremes[0] == -1.0f), "a failed call wrote");
    }
    const float hi = a.n <= 0 ? 0.0f : float(a.n < 97 ? a.n - 1 : 96);
    if (c.failed()) return;
    c.check(extremes[0] == (with_min ? 0.0f : -1.0f) && extremes[1] == (with_max ? hi : -1.0f), "wrong extremes");
}

// The host tree reductions: 0 N = 5000 (on workers), 1 one worker, 2 N = 0, 3 N = -1, 4 a null
// buffer, 5 a live device block; the last three are refused.
template <class Call>
void run_host_tree(sweep_case& c, int arguments, Call call) {
    const long long sizes[] = {5000, 5000, 0, -1, 300, 300};
    const std::vector<float> host = tree_values();
    const device_buffer<float> device(std::vector<float>(300, 1.0f));
    const float* const buf = arguments == 4 ? nullptr : arguments == 5 ? device.get() : host.data();
    c.call([&] { return call(buf, sizes[arguments], arguments == 1 ? 1 : 13) < 0; }, arguments >= 3);
}
void run_hbuff_tree_sum(sweep_case& c, int arguments) {
    // A refused sum is 0 and its message; the row's refused arguments stand for the failure.
    run_host_tree(c, arguments, [&](const float* b, long long n, int workers) {
        return hbuff_tree_sum(b, n, workers) == (n == 5000 ? 238834.0f : 0.0f) && arguments < 3 ? 1 : -1;
    });
}
void run_hbuff_tree_minmax(sweep_case& c, int arguments) {
    run_host_tree(c, arguments, [](const float* b, long long n, int workers) {
        float lo = -1.0f, hi = -1.0f;
        const int r = hbuff_tree_minmax(b, n, &lo, &hi, workers);
        return r == 1 && lo == 0.0f && hi == (n == 0 ? 0.0f : 96.0f) ? 1 : -1;
    });
}

// The xoroshiro fills: 0 N = 300, 1 the null state, 2 N = 0, 3 N = -1, 4 a null buffer.
template <class T, class Fill>
void run_xoroshiro_fill(sweep_case& c, int arguments, Fill fill) {
    const int sizes[] = {300, 300, 0, -1, 300};
    device_buffer<T> buf(std::vector<T>(300, T(0)));
    xs64ss_state st(5u);
    c.call(
        [&] {
            return fill(arguments == 4 ? nullptr : buf.get(), sizes[arguments], arguments == 1 ? nullptr : &st) != 1;
        },
        arguments >= 3);
}
void run_randf(sweep_case& c, int a) {
    run_xoroshiro_fill<float>(c, a, static_cast<int (*)(float*, int, xs64ss_state*)>(random::dbuff_randf));
}
void run_rand(sweep_case& c, int a) {
    run_xoroshiro_fill<double>(c, a, static_cast<int (*)(double*, int, xs64ss_state*)>(random::dbuff_rand));
}
void run_randnf(sweep_case& c, int a) {
    run_xoroshiro_fill<float>(c, a, static_cast<int (*)(float*, int, xs64ss_state*)>(random::dbuff_randnf));
}
void run_randn(sweep_case& c, int a) {
    run_xoroshiro_fill<double>(c, a, static_cast<int (*)(double*, int, xs64ss_state*)>(random::dbuff_randn));
}
void run_randint(sweep_case& c, int a) {
    run_xoroshiro_fill<int>(c, a,
                            [](int* buf, int n, xs64ss_state* st) { return random::dbuff_randint(buf, n, 0, 10, st); });
}

// The xoroshiro host fills: 0 N = 300, 1 the null state, 2 N = 5000 (on workers), 3 N = 0,
// 4 N = -1, 5 a null buffer, 6 a live device block.
template <class T, class Fill>
void run_xoroshiro_host_fill(sweep_case& c, int arguments, Fill fill) {
    const int sizes[] = {300, 300, 5000, 0, -1, 300, 300};
    std::vector<T> host(5000, T(0));
    const device_buffer<T> device(std::vector<T>(300, T(0)));
    T* const buf = arguments == 5 ? nullptr : arguments == 6 ? device.get() : host.data();
    xs64ss_state st(5u);
    c.call([&] { return fill(buf, sizes[arguments], arguments == 1 ? nullptr : &st) != 1; }, arguments >= 5);
    if (c.failed()) c.check(qorcu_test::same_state(st, xs64ss_state(5u)), "a refused fill moved the state");
    c.check(device.read() == std::vector<T>(300, T(0)), "the device block was written");
}
void run_hbuff_randf(sweep_case& c, int a) { run_xoroshiro_host_fill<float>(c, a, random::hbuff_randf); }
void run_hbuff_rand(sweep_case& c, int a) { run_xoroshiro_host_fill<double>(c, a, random::hbuff_rand); }
void run_hbuff_randnf(sweep_case& c, int a) { run_xoroshiro_host_fill<float>(c, a, random::hbuff_randnf); }
void run_hbuff_randn(sweep_case& c, int a) { run_xoroshiro_host_fill<double>(c, a, random::hbuff_randn); }
void run_hbuff_randint(sweep_case& c, int a) {
    run_xoroshiro_host_fill<int>(
        c, a, [](int* buf, int n, xs64ss_state* st) { return random::hbuff_randint(buf, n, 0, 10, st); });
}

// The counter-based fills of a variate, in both forms, with and without their geometry, and the
// device form on a stream.
template <class T>
struct philox_fills {
    int (*device)(T*, long long, std::uint64_t, std::uint64_t);
    int (*device_on)(T*, long long, std::uint64_t, std::uint64_t, int, int);
    int (*host)(T*, long long, std::uint64_t, std::uint64_t);
    int (*host_on)(T*, long long, std::uint64_t, std::uint64_t, int);
    int (*device_stream)(T*, long long, std::uint64_t, std::uint64_t, cudaStream_t);
    int (*device_on_stream)(T*, long long, std::uint64_t, std::uint64_t, int, int, cudaStream_t);
};
template <class T>
constexpr philox_fills<T> philox_fills_of(int (*device)(T*, long long, std::uint64_t, std::uint64_t),
                                          int (*device_on)(T*, long long, std::uint64_t, std::uint64_t, int, int),
                                          int (*host)(T*, long long, std::uint64_t, std::uint64_t),
                                          int (*host_on)(T*, long long, std::uint64_t, std::uint64_t, int),
                                          int (*device_stream)(T*, long long, std::uint64_t, std::uint64_t,
                                                               cudaStream_t),
                                          int (*device_on_stream)(T*, long long, std::uint64_t, std::uint64_t, int, int,
                                                                  cudaStream_t)) {
    return {device, device_on, host, host_on, device_stream, device_on_stream};
}
using random::dbuff_philox_randint;
using random::hbuff_philox_randint;
// randint over [Low, High): a range of one word, of two, and an empty one, which is refused.
template <int Low, int High>
constexpr philox_fills<int> philox_randint_fills = {
    [](int* b, long long n, std::uint64_t s, std::uint64_t o) { return dbuff_philox_randint(b, n, Low, High, s, o); },
    [](int* b, long long n, std::uint64_t s, std::uint64_t o, int nb, int nt) {
        return dbuff_philox_randint(b, n, Low, High, s, o, nb, nt);
    },
    [](int* b, long long n, std::uint64_t s, std::uint64_t o) { return hbuff_philox_randint(b, n, Low, High, s, o); },
    [](int* b, long long n, std::uint64_t s, std::uint64_t o, int nw) {
        return hbuff_philox_randint(b, n, Low, High, s, o, nw);
    },
    [](int* b, long long n, std::uint64_t s, std::uint64_t o, cudaStream_t st) {
        return dbuff_philox_randint(b, n, Low, High, s, o, st);
    },
    [](int* b, long long n, std::uint64_t s, std::uint64_t o, int nb, int nt, cudaStream_t st) {
        return dbuff_philox_randint(b, n, Low, High, s, o, nb, nt, st);
    }};
using random::dbuff_philox_randint64;
using random::hbuff_philox_randint64;
// randint64 over [Low, High]: a small range, the whole 64-bit range, and an empty one (High < Low).
template <std::int64_t Low, std::int64_t High>
constexpr philox_fills<std::int64_t> philox_randint64_fills = {
    [](std::int64_t* b, long long n, std::uint64_t s, std::uint64_t o) {
        return dbuff_philox_randint64(b, n, Low, High, s, o);
    },
    [](std::int64_t* b, long long n, std::uint64_t s, std::uint64_t o, int nb, int nt) {
        return dbuff_philox_randint64(b, n, Low, High, s, o, nb, nt);
    },
    [](std::int64_t* b, long long n, std::uint64_t s, std::uint64_t o) {
        return hbuff_philox_randint64(b, n, Low, High, s, o);
    },
    [](std::int64_t* b, long long n, std::uint64_t s, std::uint64_t o, int nw) {
        return hbuff_philox_randint64(b, n, Low, High, s, o, nw);
    },
    [](std::int64_t* b, long long n, std::uint64_t s, std::uint64_t o, cudaStream_t st) {
        return dbuff_philox_randint64(b, n, Low, High, s, o, st);
    },
    [](std::int64_t* b, long long n, std::uint64_t s, std::uint64_t o, int nb, int nt, cudaStream_t st) {
        return dbuff_philox_randint64(b, n, Low, High, s, o, nb, nt, st);
    }};
constexpr std::int64_t int64_lowest = INT64_MIN, int64_highest = INT64_MAX;
// Each of the variate's fills, by overload.
#define QORCU_PHILOX_FILLS_OF(T, NAME)                                                                        \
    philox_fills_of<T>(random::dbuff_philox_##NAME, random::dbuff_philox_##NAME, random::hbuff_philox_##NAME, \
                       random::hbuff_philox_##NAME, random::dbuff_philox_##NAME, random::dbuff_philox_##NAME)
constexpr philox_fills<std::uint32_t> philox_u32_fills = QORCU_PHILOX_FILLS_OF(std::uint32_t, u32);
constexpr philox_fills<float> philox_randf_fills = QORCU_PHILOX_FILLS_OF(float, randf);
constexpr philox_fills<double> philox_rand_fills = QORCU_PHILOX_FILLS_OF(double, rand);
constexpr philox_fills<float> philox_randnf_fills = QORCU_PHILOX_FILLS_OF(float, randnf);
constexpr philox_fills<double> philox_randn_fills = QORCU_PHILOX_FILLS_OF(double, randn);
#undef QORCU_PHILOX_FILLS_OF
// The fills of a variate with real parameters, at the parameters given after its name.
#define QORCU_PHILOX_FILLS_AT(T, NAME, ...)                                                                       \
    philox_fills_of<T>([](T* b, long long n, std::uint64_t s,                                                     \
                          std::uint64_t o) { return random::dbuff_philox_##NAME(b, n, __VA_ARGS__, s, o); },      \
                       [](T* b, long long n, std::uint64_t s, std::uint64_t o, int nb, int nt) {                  \
                           return random::dbuff_philox_##NAME(b, n, __VA_ARGS__, s, o, nb, nt);                   \
                       },                                                                                         \
                       [](T* b, long long n, std::uint64_t s, std::uint64_t o) {                                  \
                           return random::hbuff_philox_##NAME(b, n, __VA_ARGS__, s, o);                           \
                       },                                                                                         \
                       [](T* b, long long n, std::uint64_t s, std::uint64_t o, int nw) {                          \
                           return random::hbuff_philox_##NAME(b, n, __VA_ARGS__, s, o, nw);                       \
                       },                                                                                         \
                       [](T* b, long long n, std::uint64_t s, std::uint64_t o, cudaStream_t st) {                 \
                           return random::dbuff_philox_##NAME(b, n, __VA_ARGS__, s, o, st);                       \
                       },                                                                                         \
                       [](T* b, long long n, std::uint64_t s, std::uint64_t o, int nb, int nt, cudaStream_t st) { \
                           return random::dbuff_philox_##NAME(b, n, __VA_ARGS__, s, o, nb, nt, st);               \
                       })
constexpr philox_fills<float> philox_exponentialf_fills = QORCU_PHILOX_FILLS_AT(float, exponentialf, 2.0f);
constexpr philox_fills<double> philox_exponential_fills = QORCU_PHILOX_FILLS_AT(double, exponential, 2.0);
constexpr philox_fills<float> philox_lognormalf_fills = QORCU_PHILOX_FILLS_AT(float, lognormalf, 0.5f, 2.0f);
constexpr philox_fills<double> philox_lognormal_fills = QORCU_PHILOX_FILLS_AT(double, lognormal, 0.5, 2.0);
constexpr philox_fills<float> philox_uniformf_fills = QORCU_PHILOX_FILLS_AT(float, uniformf, 1.0f, 3.0f);
constexpr philox_fills<double> philox_uniform_fills = QORCU_PHILOX_FILLS_AT(double, uniform, 1.0, 3.0);
constexpr philox_fills<double> philox_uniform_empty_fills = QORCU_PHILOX_FILLS_AT(double, uniform, 3.0, 3.0);
constexpr philox_fills<std::uint32_t> philox_poisson_fills = QORCU_PHILOX_FILLS_AT(std::uint32_t, poisson, 5000.0);
constexpr philox_fills<std::uint32_t> philox_poisson_small_fills = QORCU_PHILOX_FILLS_AT(std::uint32_t, poisson, 3.0);
constexpr philox_fills<std::uint32_t> philox_poisson_refused_fills =
    QORCU_PHILOX_FILLS_AT(std::uint32_t, poisson, -1.0);
#undef QORCU_PHILOX_FILLS_AT

// 0 N = 300, 1 on an explicit geometry (2 x 32 on the device, 3 workers over 300000 elements on
// the host), 2 N = 0, 3 N = -1, 4 a null buffer, 5 no block or worker, 6 offset + N past 2^64,
// 7 memory of the other side (host memory for a device fill, a live device block for a host one).
// Every request of an empty range is refused.
template <class T, const philox_fills<T>& F, bool OnDevice, bool EmptyRange = false>
void run_philox_fill(sweep_case& c, int arguments) {
    const long long n = arguments == 1 && !OnDevice ? 300000 : arguments == 2 ? 0 : arguments == 3 ? -1 : 300;
    std::vector<T> host(300000, T(0));
    const device_buffer<T> device(std::vector<T>(300, T(0)));
    T* const own = OnDevice ? device.get() : host.data();
    T* const other = OnDevice ? host.data() : device.get();
    T* const buf = arguments == 4 ? nullptr : arguments == 7 ? other : own;
    const std::uint64_t offset = arguments == 6 ? UINT64_MAX - 10 : 5;
    c.call(
        [&] {
            const bool explicitly = arguments == 1 || arguments == 5;
            const int count = arguments == 5 ? 0 : explicitly && OnDevice ? 2 : 3;
            const int r = OnDevice
                              ? (explicitly ? F.device_on(buf, n, 9, offset, count, 32) : F.device(buf, n, 9, offset))
                              : (explicitly ? F.host_on(buf, n, 9, offset, count) : F.host(buf, n, 9, offset));
            return r != 1;
        },
        arguments >= 3 || EmptyRange);
    if (!OnDevice) c.check(device.read() == std::vector<T>(300, T(0)), "the device block was written");
}

// The stream-ordered device form on a stream of the caller's: the arguments of run_philox_fill
// (7: host memory), and 8 an error of the caller's pending before the call, which it refuses on
// and leaves pending. The stream's work, waited for after the call, must have run without error;
// a fill that succeeded wrote the buffer.
template <class T, const philox_fills<T>& F, bool EmptyRange = false>
void run_philox_stream_fill(sweep_case& c, int arguments) {
    const long long n = arguments == 2 ? 0 : arguments == 3 ? -1 : 300;
    std::vector<T> host(300, T(0));
    const device_buffer<T> device(std::vector<T>(300, T(0)));
    T* const buf = arguments == 4 ? nullptr : arguments == 7 ? host.data() : device.get();
    const std::uint64_t offset = arguments == 6 ? UINT64_MAX - 10 : 5;
    cudaStream_t stream = nullptr;
    c.check(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking) == cudaSuccess, "no stream");
    c.call(
        [&] {
            void* too_much = nullptr;
            if (arguments == 8) cudaMalloc(&too_much, SIZE_MAX);  // the caller's failed call
            const int count = arguments == 5 ? 0 : 2;
            const int r = arguments == 1 || arguments == 5 ? F.device_on_stream(buf, n, 9, offset, count, 32, stream)
                                                           : F.device_stream(buf, n, 9, offset, stream);
            if (arguments == 8) c.check(cudaPeekAtLastError() != cudaSuccess, "the caller's error was taken");
            return r != 1;
        },
        (arguments >= 3 && arguments != 8) || EmptyRange);
    c.check(cudaStreamSynchronize(stream) == cudaSuccess && cudaStreamDestroy(stream) == cudaSuccess,
            "the stream's work failed, or the stream cannot be released");
    const bool written = device.read() != std::vector<T>(300, T(0));
    if (arguments <= 1) c.check(written == !c.failed(), c.failed() ? "a refused fill wrote" : "the fill wrote nothing");
    if (arguments >= 2) c.check(!written, "a refused fill wrote");
    c.check(host == std::vector<T>(300, T(0)), "the host memory was written");
}

// The 64-bit family's fill, which has no effect: 0 N = 50, 1 a null buffer, 2 a null seed.
void run_dpr64(sweep_case& c, int arguments) {
    const device_buffer<float> buf(std::vector<float>(50, 0.0f));
    long seed = 15;
    c.call([&] {
        dbuff_rand_dpr64(arguments == 1 ? nullptr : buf.get(), 50, arguments == 2 ? nullptr : &seed, 2, 3);
        return false;
    });
    c.check(seed == 15 && buf.read() == std::vector<float>(50, 0.0f), "it changed something");
}

// The LCG fills' seeds on the host: 0 eight seeds, 1 a null seed, 2 a null out, 3 no seeds, 4 a
// negative count.
void run_dpr32_thread_seeds(sweep_case& c, int arguments) {
    const long counts[] = {8, 8, 8, 0, -1};
    const int seed = 15;
    std::vector<int> out(8, 0);
    int last = 0;
    c.call([&] {
        last = random::lcg::dpr32_thread_seeds(arguments == 1 ? nullptr : &seed, arguments == 2 ? nullptr : out.data(),
                                               counts[arguments]);
        return false;
    });
    if (arguments == 0) c.check(last == out[7], "the last seed is not the one returned");
    if (arguments >= 3) c.check(last == seed && out == std::vector<int>(8, 0), "no seeds, yet something changed");
}

// An ndarray record: 0 of a 2 x 3 shape, 1 a null fp, 2 a null shape, 3 a null buffer, 4 a buffer
// of another size.
void run_fwrite_ndarray(sweep_case& c, int arguments) {
    cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = 2;
    shape.data[1] = 3;
    cuarray<float> buffer;
    make_counting(buffer, arguments == 4 ? 5 : 6);
    std::FILE* fp = std::tmpfile();
    c.check(fp != nullptr, "no temporary file");
    c.call(
        [&] {
            return fwrite_ndarray(arguments == 1 ? nullptr : fp, arguments == 2 ? nullptr : &shape,
                                  arguments == 3 ? nullptr : &buffer) != 1;
        },
        arguments >= 1);
    if (fp != nullptr) {
        c.check(std::ftell(fp) == (c.failed() ? 0 : long(3 * sizeof(int) + 6 * sizeof(float))), "the record's size");
        std::fclose(fp);
    }
    c.check(same_contents(buffer, buffer.length), "the buffer changed");
}

// 0 a mirrored sub-array resized, 1 a null q, 2 j past the end, 3 j negative, 4 a negative size.
void run_resize_array(sweep_case& c, int arguments) {
    curarray<int>* q = mirrored_array(true);
    const host_side before = host_side_of(q);
    const int js[] = {1, 1, 6, -1, 2}, ns[] = {4, 4, 4, 4, -3};
    c.call([&] {
        curarray_resize_array(arguments == 1 ? nullptr : q, js[arguments], ns[arguments]);
        return false;
    });
    if (arguments == 0) c.check(q->Ns[1] == 4 && q->hostarrays[1][0] == 10 && q->hostarrays[1][3] == 0, "not resized");
    if (arguments >= 1 && arguments <= 3) c.check(host_side_of(q) == before, "the host side changed");
    if (arguments == 4) c.check(q->Ns[2] == 0 && q->hostarrays[2] == nullptr, "not emptied");
    check_and_delete(c, q, before, true);
}

// The LCG fills: 0 N = 50 on 2 x 3, 1 a null seed, 2 N = 0, 3 a null buffer, 4 no block, 5 too
// many threads a block, 6 no host memory for the seeds.
void run_lcg_fill(sweep_case& c, int arguments, void (*fill)(float*, int, int*, int, int)) {
    const struct {
        int n, blocks, threads;
        bool null_seed, null_buffer, host_memory, refused;
    } table[] = {{50, 2, 3, false, false, true, false}, {50, 2, 3, true, false, true, false},
                 {0, 2, 3, false, false, true, false},  {50, 2, 3, false, true, true, false},
                 {50, 0, 3, false, false, true, true},  {50, 1, 1025, false, false, true, true},
                 {50, 2, 3, false, false, false, true}};
    const auto& a = table[arguments];
    device_buffer<float> buf(std::vector<float>(50, 0.0f));
    int seed = 15;
    c.call(
        [&] {
            qorcu_test::fail_nothrow_array_allocation(a.host_memory ? 0 : 1);
            fill(a.null_buffer ? nullptr : buf.get(), a.n, a.null_seed ? nullptr : &seed, a.blocks, a.threads);
            qorcu_test::fail_nothrow_array_allocation(0);
            return false;
        },
        a.refused);
}
void run_dpr32(sweep_case& c, int a) { run_lcg_fill(c, a, dbuff_rand_dpr32); }
void run_dpr32n(sweep_case& c, int a) { run_lcg_fill(c, a, dbuff_rand_dpr32n); }

// ---- stream-ordered forms of the rows above ---------------------------------------------------

// A stream-ordered form on a non-blocking stream of the caller's, with its waiting row's
// arguments and, as the last set, an error of the caller's pending before the call, which it
// refuses on and leaves pending. call(stream) returns the form's result; the stream's work,
// waited for after the call, must run without error, and `after` then checks the results of a
// call that succeeded.
template <class Call, class After>
void on_callers_stream(sweep_case& c, bool pending_before, bool refused, Call call, After after) {
    cudaStream_t stream = nullptr;
    c.check(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking) == cudaSuccess, "no stream");
    c.call(
        [&] {
            void* too_much = nullptr;
            if (pending_before) cudaMalloc(&too_much, SIZE_MAX);  // the caller's failed call
            const int r = call(stream);
            if (pending_before) c.check(cudaPeekAtLastError() != cudaSuccess, "the caller's error was taken");
            return r != 1;
        },
        refused);
    c.check(cudaStreamSynchronize(stream) == cudaSuccess && cudaStreamDestroy(stream) == cudaSuccess,
            "the stream's work failed, or the stream cannot be released");
    if (!c.failed()) after();
}
constexpr int pending_arguments = 5;  // the reductions' and set-all's last set: the error pending before

template <class T>
void run_sum_on_stream(sweep_case& c, int arguments) {
    const buffer_arguments& a = buffer_sizes[arguments % pending_arguments];
    const device_buffer<T> buf(std::vector<T>(5000, T(1)));
    const device_buffer<T> out(std::vector<T>(1, T(-1)));
    on_callers_stream(
        c, arguments == pending_arguments, false,
        [&](cudaStream_t s) { return dbuff_sum(a.null_buffer ? nullptr : buf.get(), a.n, out.get(), s); },
        [&] { c.check(out.read()[0] == T(a.null_buffer || a.n < 0 ? 0 : a.n), "a wrong sum"); });
}

template <class T>
void run_minmax_on_stream(sweep_case& c, int arguments) {
    const buffer_arguments& a = buffer_sizes[arguments % pending_arguments];
    std::vector<T> values(5000);
    for (int i = 0; i < 5000; ++i) values[std::size_t(i)] = T(i % 97);
    const device_buffer<T> buf(values);
    const device_buffer<T> out(std::vector<T>(2, T(-1)));
    const bool empty = a.null_buffer || a.n <= 0;
    on_callers_stream(
        c, arguments == pending_arguments, false,
        [&](cudaStream_t s) {
            return dbuff_minmax(a.null_buffer ? nullptr : buf.get(), a.n, out.get(), out.get() + 1, s);
        },
        [&] {
            c.check(out.read() == std::vector<T>{T(0), empty ? T(0) : T(a.n < 97 ? a.n - 1 : 96)}, "wrong extremes");
        });
}

template <class T>
void run_setall_on_stream(sweep_case& c, int arguments) {
    const struct {
        int n, blocks, threads;
        bool null_buffer;
    } table[] = {{10, 2, 3, false}, {10, 0, 3, false}, {10, 1, 2000, false}, {0, 2, 3, false}, {10, 2, 3, true}};
    const auto& a = table[arguments % pending_arguments];
    const device_buffer<T> buf(std::vector<T>(10, T(1)));
    on_callers_stream(
        c, arguments == pending_arguments, false,
        [&](cudaStream_t s) {
            return dbuff_setall(a.null_buffer ? nullptr : buf.get(), a.n, T(2), a.blocks, a.threads, s);
        },
        [&] {
            const bool set = !a.null_buffer && a.n > 0;
            c.check(buf.read() == std::vector<T>(10, T(set ? 2 : 1)), "not what was asked");
        });
}

// The sends of a cuarray on a stream: 0 a first copy, 1 over an earlier copy made on a stream, 2
// an empty array, 3 a null dptr, 4 the error pending before. A refused send keeps *dptr as it was.
template <bool Overwrite>
void run_send_on_stream(sweep_case& c, int arguments) {
    cuarray<float> a;
    make_counting(a, arguments == 2 ? 0 : 5);
    cuarray<float> earlier;
    make_counting(earlier, 3);
    cuarray<float>* d = nullptr;
    if (arguments == 1) earlier.device_send(&d, cudaStream_t(nullptr));
    cuarray<float>* const before = d;
    on_callers_stream(
        c, arguments == 4, arguments == 3,
        [&](cudaStream_t s) {
            cuarray<float>** const dptr = arguments == 3 ? nullptr : &d;
            return Overwrite ? a._device_send_overwrite(dptr, s) : a.device_send(dptr, s);
        },
        [&] {
            c.check(sound_device_copy(d) && device_contents(d) == std::vector<float>(a.data, a.data + a.length),
                    "the device copy is not the array");
        });
    c.check(same_contents(a, a.length), "the host array changed");
    if (c.failed()) c.check(d == before && sound_device_copy(d), "a refused send changed the copy");
    c.check(a.device_free(&d) >= 0 && d == nullptr, "the caller cannot release the device copy");
}

// The release of a copy on a stream: 0 a copy made on a stream, 1 a null handle, 2 a null dptr, 3
// the error pending before. A refused release keeps the copy.
void run_device_free_on_stream(sweep_case& c, int arguments) {
    cuarray<float> a;
    make_counting(a, 4);
    cuarray<float>* d = nullptr;
    if (arguments != 1) a.device_send(&d, cudaStream_t(nullptr));
    cuarray<float>* const before = d;
    on_callers_stream(
        c, arguments == 3, false,
        [&](cudaStream_t s) {
            // 0 for nothing to release, which is no failure
            return a.device_free(arguments == 2 ? nullptr : &d, s) < 0 ? qorcu_failure : qorcu_success;
        },
        [&] { c.check(arguments == 2 || d == nullptr, "a released copy is still named"); });
    if (c.failed()) c.check(d == before && sound_device_copy(d), "a refused release changed the copy");
    c.check(a.device_free(&d) >= 0 && d == nullptr, "the caller cannot release the device copy");
}

// The push and pull of a mirrored array on a stream: run_mirror_op's arguments (0 a mirror that
// the host and a kernel made differ from the host, 1 no mirror, 2 null), 3 the error pending
// before, and for the pull 4 a host resized since the mirror had it. A push never changes the
// host side; a pull changes at most the contents of the host storage, and all of it once it
// succeeds. The mirror stays sound either way.
template <bool Push>
void run_mirror_op_on_stream(sweep_case& c, int arguments) {
    curarray<int>* q = mirrored_array(arguments != 1 && arguments != 2);
    if (arguments != 1 && arguments != 2) {
        if (Push || arguments == 4) curarray_resize_array(q, 1, 4);
        if (Push) curarray_resize_array(q, 2, 0);
        qorcu_launch(test_qorcurarray1_kf1, dim3(6), dim3(1), q->devptr);
    }
    const host_side before = host_side_of(q);
    on_callers_stream(
        c, arguments == 3, arguments == 4,
        [&](cudaStream_t s) {
            curarray<int>* const target = arguments == 2 ? nullptr : q;
            const int r = Push ? curarray_push(target, s) : curarray_pull(target, s);
            return r == qorcu_meh ? qorcu_success : r;  // nothing to do is no failure
        },
        [&] {
            if (arguments != 0) return;
            const qorcu_test::mirror_view m = qorcu_test::read_mirror(q);
            for (int j = 0; j < q->length; ++j)
                c.check(m.counts[j] == q->Ns[j] && qorcu_test::read_device(m.blocks[j], m.counts[j]) ==
                                                       std::vector<int>(q->hostarrays[j], q->hostarrays[j] + q->Ns[j]),
                        "the host and the mirror differ");
        });
    const host_side after = host_side_of(q);
    c.check(after.counts == before.counts && after.storage == before.storage, "the host's shape changed");
    if (Push || (c.failed() && arguments != 0)) c.check(after == before, "the host side changed");
    check_and_delete(c, q, before, true);
}

// The xoroshiro fills on a stream: run_xoroshiro_fill's arguments, and 5 the error pending before.
// A refused fill leaves the state as it was.
template <class T, class Fill>
void run_xoroshiro_stream_fill(sweep_case& c, int arguments, Fill fill) {
    const int sizes[] = {300, 300, 0, -1, 300, 300};
    device_buffer<T> buf(std::vector<T>(300, T(0)));
    xs64ss_state st(5u);
    on_callers_stream(
        c, arguments == 5, arguments == 3 || arguments == 4,
        [&](cudaStream_t s) {
            return fill(arguments == 4 ? nullptr : buf.get(), sizes[arguments], arguments == 1 ? nullptr : &st, s);
        },
        [&] { c.check(arguments != 0 || buf.read() != std::vector<T>(300, T(0)), "the fill wrote nothing"); });
    if (c.failed()) c.check(qorcu_test::same_state(st, xs64ss_state(5u)), "a refused fill moved the state");
}
// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are types and names, which parentheses would break
#define QORCU_XOROSHIRO_STREAM_ROW(T, NAME)                                                          \
    void run_##NAME##_on_stream(sweep_case& c, int a) {                                              \
        run_xoroshiro_stream_fill<T>(                                                                \
            c, a, static_cast<int (*)(T*, int, xs64ss_state*, cudaStream_t)>(random::dbuff_##NAME)); \
    }
// NOLINTEND(bugprone-macro-parentheses)
QORCU_XOROSHIRO_STREAM_ROW(float, randf)
QORCU_XOROSHIRO_STREAM_ROW(double, rand)
QORCU_XOROSHIRO_STREAM_ROW(float, randnf)
QORCU_XOROSHIRO_STREAM_ROW(double, randn)
#undef QORCU_XOROSHIRO_STREAM_ROW
void run_randint_on_stream(sweep_case& c, int a) {
    run_xoroshiro_stream_fill<int>(c, a, [](int* buf, int n, xs64ss_state* st, cudaStream_t s) {
        return random::dbuff_randint(buf, n, 0, 10, st, s);
    });
}

// The LCG fills on a stream: run_lcg_fill's arguments 0 to 5 (it needs no host memory), and 6 the
// error pending before. A refused fill leaves the seed as it was.
void run_lcg_stream_fill(sweep_case& c, int arguments, int (*fill)(float*, int, int*, int, int, cudaStream_t)) {
    const struct {
        int n, blocks, threads;
        bool null_seed, null_buffer, refused;
    } table[] = {{50, 2, 3, false, false, false}, {50, 2, 3, true, false, false}, {0, 2, 3, false, false, false},
                 {50, 2, 3, false, true, false},  {50, 0, 3, false, false, true}, {50, 1, 1025, false, false, true},
                 {50, 2, 3, false, false, false}};
    const auto& a = table[arguments];
    device_buffer<float> buf(std::vector<float>(50, 0.0f));
    int seed = 15;
    on_callers_stream(
        c, arguments == 6, a.refused,
        [&](cudaStream_t s) {
            return fill(a.null_buffer ? nullptr : buf.get(), a.n, a.null_seed ? nullptr : &seed, a.blocks, a.threads,
                        s);
        },
        [&] { c.check(arguments != 0 || buf.read() != std::vector<float>(50, 0.0f), "the fill wrote nothing"); });
    if (c.failed()) c.check(seed == 15, "a refused fill moved the seed");
}
void run_dpr32_on_stream(sweep_case& c, int a) { run_lcg_stream_fill(c, a, dbuff_rand_dpr32); }
void run_dpr32n_on_stream(sweep_case& c, int a) { run_lcg_stream_fill(c, a, dbuff_rand_dpr32n); }

// The self-checks: test_cuarray_sum on [0.5, 1.5] (0), an empty array (1) or null (2); the others
// without arguments.
void run_test_cuarray_sum(sweep_case& c, int arguments) {
    cuarray<float> a;
    make_counting(a, arguments == 0 ? 2 : 0);
    c.call(
        [&] {
            test_cuarray_sum(arguments == 2 ? nullptr : &a);
            return false;  // it reports by its lines
        },
        arguments == 2);
    c.check(same_contents(a, a.length), "the host array changed");
}
// A self-check without arguments; it reports by its lines.
template <class Routine, Routine routine>
void run_routine(sweep_case& c, int) {
    c.call([] {
        routine();
        return false;
    });
}

// test_qorcurarray1 (0), with the host memory of its first push (1) or of its first pull (2)
// missing: the 4 lists of its structure and the 100 sub-arrays' storage come first, then the
// push's 4 host lists, then the pull's. A failure is reported in a line and by its result.
void run_test_qorcurarray1(sweep_case& c, int arguments) {
    const int first_push_list = 105, first_pull_list = 109;
    c.call(
        [&] {
            qorcu_test::fail_nothrow_array_allocation(arguments == 0   ? 0
                                                      : arguments == 1 ? first_push_list
                                                                       : first_pull_list);
            const int r = test_qorcurarray1();
            qorcu_test::fail_nothrow_array_allocation(0);
            return r != 0;
        },
        arguments > 0);
    if (arguments > 0 && c.device_sound()) {  // else the device's fault may come first
        const char* const line = arguments == 1 ? "curarray_push returned -1" : "curarray_pull returned -1";
        c.check(c.output().find(std::string("test_qorcurarray1: ") + line) != std::string::npos, "no line says so");
    }
}

// A timed host fill's self-check (0), with its first worker's task missing (1) where the fill
// runs on workers: a line says so and no record is written, where one worker's range of zeros
// would pass for the fill.
template <void (*Routine)()>
void run_timed_host_fill(sweep_case& c, int arguments) {
    const char* const path =
        Routine == random::qorcurand_tests2_1 ? "../test_scripts/randf_array.bin" : "../test_scripts/randint_array.bin";
    const bool on_workers = util::qorcpu_cputhreading_threadplan(4096 * 4096) > 1;
    c.call(
        [&] {
            qorcu_test::fail_nothrow_object_allocation(arguments);
            Routine();
            qorcu_test::fail_nothrow_object_allocation(0);
            return false;  // it reports by its lines
        },
        arguments == 1 && on_workers);
    std::FILE* fp = std::fopen(path, "rb");
    c.check(fp != nullptr, "no file");
    if (fp == nullptr) return;
    std::fseek(fp, 0, SEEK_END);
    const long size = std::ftell(fp);
    std::fclose(fp);
    c.check(size == (c.failed() ? 0 : long(3 * sizeof(int) + 4096L * 4096L * 4)), "the record's size");
}

const entry_point entry_points[] = {
    {"cuarray::_device_send_overwrite", 3, run_send_overwrite},
    {"cuarray::device_send", 4, run_send},
    {"cuarray::device_free", 3, run_device_free},
    {"cuarray::device_send (on a stream)", 5, run_send_on_stream<false>},
    {"cuarray::_device_send_overwrite (on a stream)", 5, run_send_on_stream<true>},
    {"cuarray::device_free (on a stream)", 4, run_device_free_on_stream},
    {"curarray_new", 3, run_curarray_new},
    {"curarray_device_new", 3, run_device_new},
    {"curarray_push", 3, run_push},
    {"curarray_pull", 3, run_pull},
    {"curarray_push (on a stream)", 4, run_mirror_op_on_stream<true>},
    {"curarray_pull (on a stream)", 5, run_mirror_op_on_stream<false>},
    {"curarray_device_delete", 3, run_device_delete},
    {"curarray_delete", 3, run_delete},
    {"curarray_resize_array", 5, run_resize_array},
    {"dbuff_sum", 5, run_sum<float>},
    {"dbuff_sum<double>", 5, run_sum<double>},
    {"dbuff_sum<int>", 5, run_sum<int>},
    {"dbuff_minmax", 5, run_minmax<float>},
    {"dbuff_minmax<double>", 5, run_minmax<double>},
    {"dbuff_minmax<int>", 5, run_minmax<int>},
    {"dbuff_setall", 5, run_setall<float>},
    {"dbuff_setall<double>", 5, run_setall<double>},
    {"dbuff_setall<int>", 5, run_setall<int>},
    {"dbuff_sum (on a stream)", 6, run_sum_on_stream<float>},
    {"dbuff_sum<double> (on a stream)", 6, run_sum_on_stream<double>},
    {"dbuff_sum<int> (on a stream)", 6, run_sum_on_stream<int>},
    {"dbuff_minmax (on a stream)", 6, run_minmax_on_stream<float>},
    {"dbuff_minmax<double> (on a stream)", 6, run_minmax_on_stream<double>},
    {"dbuff_minmax<int> (on a stream)", 6, run_minmax_on_stream<int>},
    {"dbuff_setall (on a stream)", 6, run_setall_on_stream<float>},
    {"dbuff_setall<double> (on a stream)", 6, run_setall_on_stream<double>},
    {"dbuff_setall<int> (on a stream)", 6, run_setall_on_stream<int>},
    {"dbuff_randf (on a stream)", 6, run_randf_on_stream},
    {"dbuff_rand (on a stream)", 6, run_rand_on_stream},
    {"dbuff_randnf (on a stream)", 6, run_randnf_on_stream},
    {"dbuff_randn (on a stream)", 6, run_randn_on_stream},
    {"dbuff_randint (on a stream)", 6, run_randint_on_stream},
    {"dbuff_rand_dpr32 (on a stream)", 7, run_dpr32_on_stream},
    {"dbuff_rand_dpr32n (on a stream)", 7, run_dpr32n_on_stream},
    {"dbuff_tree_sum (stream-ordered)", 5, [](sweep_case& c, int a) { run_tree_sum(c, a, true); }},
    {"dbuff_tree_sum", 5, [](sweep_case& c, int a) { run_tree_sum(c, a, false); }},
    {"dbuff_tree_minmax (stream-ordered)", 9, [](sweep_case& c, int a) { run_tree_minmax(c, a, true); }},
    {"dbuff_tree_minmax", 9, [](sweep_case& c, int a) { run_tree_minmax(c, a, false); }},
    {"hbuff_tree_sum", 6, run_hbuff_tree_sum},
    {"hbuff_tree_minmax", 6, run_hbuff_tree_minmax},
    {"dbuff_randf", 5, run_randf},
    {"dbuff_rand", 5, run_rand},
    {"dbuff_randnf", 5, run_randnf},
    {"dbuff_randn", 5, run_randn},
    {"dbuff_randint", 5, run_randint},
    {"hbuff_randf", 7, run_hbuff_randf},
    {"hbuff_rand", 7, run_hbuff_rand},
    {"hbuff_randnf", 7, run_hbuff_randnf},
    {"hbuff_randn", 7, run_hbuff_randn},
    {"hbuff_randint", 7, run_hbuff_randint},
    {"dbuff_philox_u32", 8, run_philox_fill<std::uint32_t, philox_u32_fills, true>},
    {"dbuff_philox_randf", 8, run_philox_fill<float, philox_randf_fills, true>},
    {"dbuff_philox_rand", 8, run_philox_fill<double, philox_rand_fills, true>},
    {"dbuff_philox_randnf", 8, run_philox_fill<float, philox_randnf_fills, true>},
    {"dbuff_philox_randn", 8, run_philox_fill<double, philox_randn_fills, true>},
    {"dbuff_philox_randint", 8, run_philox_fill<int, philox_randint_fills<0, 6>, true>},
    {"dbuff_philox_randint (two words)", 8, run_philox_fill<int, philox_randint_fills<-1000000000, 2000000000>, true>},
    {"dbuff_philox_randint (empty range)", 8, run_philox_fill<int, philox_randint_fills<3, 3>, true, true>},
    {"dbuff_philox_randint64", 8, run_philox_fill<std::int64_t, philox_randint64_fills<-3, 3>, true>},
    {"dbuff_philox_randint64 (whole range)", 8,
     run_philox_fill<std::int64_t, philox_randint64_fills<int64_lowest, int64_highest>, true>},
    {"dbuff_philox_randint64 (empty range)", 8,
     run_philox_fill<std::int64_t, philox_randint64_fills<3, 2>, true, true>},
    {"dbuff_philox_exponentialf", 8, run_philox_fill<float, philox_exponentialf_fills, true>},
    {"dbuff_philox_exponential", 8, run_philox_fill<double, philox_exponential_fills, true>},
    {"dbuff_philox_lognormalf", 8, run_philox_fill<float, philox_lognormalf_fills, true>},
    {"dbuff_philox_lognormal", 8, run_philox_fill<double, philox_lognormal_fills, true>},
    {"dbuff_philox_uniformf", 8, run_philox_fill<float, philox_uniformf_fills, true>},
    {"dbuff_philox_uniform", 8, run_philox_fill<double, philox_uniform_fills, true>},
    {"dbuff_philox_uniform (empty range)", 8, run_philox_fill<double, philox_uniform_empty_fills, true, true>},
    {"dbuff_philox_poisson", 8, run_philox_fill<std::uint32_t, philox_poisson_fills, true>},
    {"dbuff_philox_poisson (inversion)", 8, run_philox_fill<std::uint32_t, philox_poisson_small_fills, true>},
    {"dbuff_philox_poisson (lam below 0)", 8, run_philox_fill<std::uint32_t, philox_poisson_refused_fills, true, true>},
    {"dbuff_philox_exponentialf (on a stream)", 9, run_philox_stream_fill<float, philox_exponentialf_fills>},
    {"dbuff_philox_exponential (on a stream)", 9, run_philox_stream_fill<double, philox_exponential_fills>},
    {"dbuff_philox_lognormalf (on a stream)", 9, run_philox_stream_fill<float, philox_lognormalf_fills>},
    {"dbuff_philox_lognormal (on a stream)", 9, run_philox_stream_fill<double, philox_lognormal_fills>},
    {"dbuff_philox_uniformf (on a stream)", 9, run_philox_stream_fill<float, philox_uniformf_fills>},
    {"dbuff_philox_uniform (on a stream)", 9, run_philox_stream_fill<double, philox_uniform_fills>},
    {"dbuff_philox_uniform (empty range, on a stream)", 9,
     run_philox_stream_fill<double, philox_uniform_empty_fills, true>},
    {"dbuff_philox_poisson (on a stream)", 9, run_philox_stream_fill<std::uint32_t, philox_poisson_fills>},
    {"dbuff_philox_poisson (inversion, on a stream)", 9,
     run_philox_stream_fill<std::uint32_t, philox_poisson_small_fills>},
    {"dbuff_philox_poisson (lam below 0, on a stream)", 9,
     run_philox_stream_fill<std::uint32_t, philox_poisson_refused_fills, true>},
    {"dbuff_philox_u32 (on a stream)", 9, run_philox_stream_fill<std::uint32_t, philox_u32_fills>},
    {"dbuff_philox_randf (on a stream)", 9, run_philox_stream_fill<float, philox_randf_fills>},
    {"dbuff_philox_rand (on a stream)", 9, run_philox_stream_fill<double, philox_rand_fills>},
    {"dbuff_philox_randnf (on a stream)", 9, run_philox_stream_fill<float, philox_randnf_fills>},
    {"dbuff_philox_randn (on a stream)", 9, run_philox_stream_fill<double, philox_randn_fills>},
    {"dbuff_philox_randint (on a stream)", 9, run_philox_stream_fill<int, philox_randint_fills<0, 6>>},
    {"dbuff_philox_randint (two words, on a stream)", 9,
     run_philox_stream_fill<int, philox_randint_fills<-1000000000, 2000000000>>},
    {"dbuff_philox_randint (empty range, on a stream)", 9,
     run_philox_stream_fill<int, philox_randint_fills<3, 3>, true>},
    {"dbuff_philox_randint64 (on a stream)", 9, run_philox_stream_fill<std::int64_t, philox_randint64_fills<-3, 3>>},
    {"dbuff_philox_randint64 (empty range, on a stream)", 9,
     run_philox_stream_fill<std::int64_t, philox_randint64_fills<3, 2>, true>},
    {"hbuff_philox_exponentialf", 8, run_philox_fill<float, philox_exponentialf_fills, false>},
    {"hbuff_philox_exponential", 8, run_philox_fill<double, philox_exponential_fills, false>},
    {"hbuff_philox_lognormalf", 8, run_philox_fill<float, philox_lognormalf_fills, false>},
    {"hbuff_philox_lognormal", 8, run_philox_fill<double, philox_lognormal_fills, false>},
    {"hbuff_philox_uniformf", 8, run_philox_fill<float, philox_uniformf_fills, false>},
    {"hbuff_philox_uniform", 8, run_philox_fill<double, philox_uniform_fills, false>},
    {"hbuff_philox_uniform (empty range)", 8, run_philox_fill<double, philox_uniform_empty_fills, false, true>},
    {"hbuff_philox_poisson", 8, run_philox_fill<std::uint32_t, philox_poisson_fills, false>},
    {"hbuff_philox_poisson (inversion)", 8, run_philox_fill<std::uint32_t, philox_poisson_small_fills, false>},
    {"hbuff_philox_poisson (lam below 0)", 8,
     run_philox_fill<std::uint32_t, philox_poisson_refused_fills, false, true>},
    {"hbuff_philox_u32", 8, run_philox_fill<std::uint32_t, philox_u32_fills, false>},
    {"hbuff_philox_randf", 8, run_philox_fill<float, philox_randf_fills, false>},
    {"hbuff_philox_rand", 8, run_philox_fill<double, philox_rand_fills, false>},
    {"hbuff_philox_randnf", 8, run_philox_fill<float, philox_randnf_fills, false>},
    {"hbuff_philox_randn", 8, run_philox_fill<double, philox_randn_fills, false>},
    {"hbuff_philox_randint", 8, run_philox_fill<int, philox_randint_fills<0, 6>, false>},
    {"hbuff_philox_randint (two words)", 8, run_philox_fill<int, philox_randint_fills<-1000000000, 2000000000>, false>},
    {"hbuff_philox_randint (empty range)", 8, run_philox_fill<int, philox_randint_fills<3, 3>, false, true>},
    {"hbuff_philox_randint64", 8, run_philox_fill<std::int64_t, philox_randint64_fills<-3, 3>, false>},
    {"hbuff_philox_randint64 (whole range)", 8,
     run_philox_fill<std::int64_t, philox_randint64_fills<int64_lowest, int64_highest>, false>},
    {"hbuff_philox_randint64 (empty range)", 8,
     run_philox_fill<std::int64_t, philox_randint64_fills<3, 2>, false, true>},
    {"dbuff_rand_dpr32", 7, run_dpr32},
    {"dbuff_rand_dpr32n", 7, run_dpr32n},
    {"dbuff_rand_dpr64", 3, run_dpr64},
    {"dpr32_thread_seeds", 5, run_dpr32_thread_seeds},
    {"fwrite_ndarray", 5, run_fwrite_ndarray},
    {"test_cuarray", 1, run_routine<void (*)(), test_cuarray>},
    {"test_cuarray_sum", 3, run_test_cuarray_sum},
    {"test_qorcurarray1", 3, run_test_qorcurarray1},
    {"qorcurand_tests2_1", 2, run_timed_host_fill<random::qorcurand_tests2_1>},
    {"qorcurand_tests2_2", 1, run_routine<void (*)(), random::qorcurand_tests2_2>},
    {"qorcurand_tests2_3", 2, run_timed_host_fill<random::qorcurand_tests2_3>},
    {"qorcurand_tests2_4", 1, run_routine<void (*)(), random::qorcurand_tests2_4>},
    {"test_dbuff_rand_dpr32", 1, run_routine<void (*)(), test_dbuff_rand_dpr32>},
};

}  // namespace

TEST(FaultSweep, EveryGpuEntryPointSurvivesEveryFault) {
    const qorcu_test::keep_global_randstate keep;
    const qorcu_test::selfcheck_folder folder;  // where the self-checks write their files
    folder.make_output_folders();
    int tried = 0, passed = 0;
    // Runs one case; false when the call made no allocation or copy for the fault to hit.
    const auto run = [&](const entry_point& e, int arguments, fault f) {
        sweep_case c(std::string(e.name) + " (arguments " + std::to_string(arguments) + ")", f);
        e.run(c, arguments);
        const bool ok = c.finish();
        if (!c.reached()) return false;
        ++tried;
        passed += ok;
        return true;
    };
    for (const entry_point& e : entry_points) {
        for (int arguments = 0; arguments < e.argument_sets; ++arguments) {
            run(e, arguments, {fault_kind::none, 0});
            run(e, arguments, {fault_kind::absent, 0});
            for (const fault_kind kind : {fault_kind::allocation, fault_kind::copy})
                for (int k = 1; run(e, arguments, {kind, k}); ++k) {
                }
        }
    }
    std::printf("fault sweep: %d cases tried, %d passed\n", tried, passed);
}
