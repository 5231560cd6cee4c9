// qorculib3._core: the library's counter-based fills over numpy buffers (host fills, the GIL
// released while they run) and over device memory (the stream-ordered device fills), the tree
// sums, a stream position that numpy's Generator draws from (numpy's bitgen_t), and a small
// device block. Every argument is checked here and refused with one sentence, so that a fill
// never refuses a request (and never prints) unless the GPU itself fails; qorculib3.Philox is
// the user's interface over these.
#include <qorculib3/qorcuarray_tree.hpp>
#include <qorculib3/qorcuphilox.hpp>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace nb = nanobind;
namespace rr = ridizur::random;
namespace ph = ridizur::random::philox;

namespace {

// ---- arguments -----------------------------------------------------------------------------------

/// The argument h as T, or TypeError "<name> must be <kind>" (nanobind's own error names every
/// overload over several lines).
template <class T>
T argument(nb::handle h, const char* name, const char* kind) {
    T value{};
    const bool bool_for_a_number = std::is_integral_v<T> && !std::is_same_v<T, bool> && PyBool_Check(h.ptr());
    if (bool_for_a_number || !nb::try_cast<T>(h, value))
        throw nb::type_error((std::string(name) + " must be " + kind).c_str());
    return value;
}

std::uint64_t u64_argument(nb::handle h, const char* name) {
    return argument<std::uint64_t>(h, name, "a whole number in [0, 2^64 - 1]");
}

/// A variate's request: the stream position of element 0, the range (for the integers) and the
/// real parameters a, b (scale; mean, sigma; low, high; lam).
struct request_of {
    std::uint64_t seed, offset;
    std::int64_t low, high;
    double a, b;
};

request_of request_arguments(nb::handle seed, nb::handle offset, nb::handle low, nb::handle high, nb::handle a,
                             nb::handle b) {
    return {u64_argument(seed, "seed"),
            u64_argument(offset, "offset"),
            argument<std::int64_t>(low, "low", "a whole number in [-2^63, 2^63 - 1]"),
            argument<std::int64_t>(high, "high", "a whole number in [-2^63, 2^63 - 1]"),
            argument<double>(a, "a", "a real number"),
            argument<double>(b, "b", "a real number")};
}

// ---- the variates' fills --------------------------------------------------------------------------

/// A variate's host and device fill over untyped memory, and its element type.
struct variate_fills {
    const char* name;
    nb::dlpack::dtype dtype;
    int (*host)(void*, long long, const request_of&);
    int (*device)(void*, long long, const request_of&, cudaStream_t);
    bool ranged;       // takes low and high
    bool int32_range;  // low and high in int32, high above low ([low, high)); else high >= low ([low, high])
};

template <class T>
T* as(void* p) {
    return static_cast<T*>(p);
}

// One entry per variate: a draw of a new variate is a row here and a line in the package.
#define QORCU_PLAIN(NAME, T)                                                                                  \
    {                                                                                                         \
#NAME,                                                                                                      \
     nb::dtype<T>(),                                                                                             \
     [](void* b, long long n, const request_of& r) { return rr::hbuff_philox_##NAME(as<T>(b), n, r.seed, r.offset); }, \
     [](void* b, long long n, const request_of& r, cudaStream_t s) {                                             \
         return rr::dbuff_philox_##NAME(as<T>(b), n, r.seed, r.offset, s);                                        \
     },                                                                                                          \
     false, false \
    }
#define QORCU_RANGED(NAME, T, INT32)                                                                          \
    {                                                                                                         \
#NAME,                                                                                                      \
     nb::dtype<T>(),                                                                                             \
     [](void* b, long long n, const request_of& r) {                                                             \
         return rr::hbuff_philox_##NAME(as<T>(b), n, T(r.low), T(r.high), r.seed, r.offset);                     \
     },                                                                                                          \
     [](void* b, long long n, const request_of& r, cudaStream_t s) {                                             \
         return rr::dbuff_philox_##NAME(as<T>(b), n, T(r.low), T(r.high), r.seed, r.offset, s);                  \
     },                                                                                                          \
     true, INT32 \
    }
// The variates with real parameters: their arguments from the request, in the fill's order.
#define QORCU_REAL(NAME, T, ...)                                                                              \
    {                                                                                                         \
#NAME,                                                                                                      \
     nb::dtype<T>(),                                                                                             \
     [](void* b, long long n, const request_of& r) { return rr::hbuff_philox_##NAME(as<T>(b), n, __VA_ARGS__, r.seed, r.offset); }, \
     [](void* b, long long n, const request_of& r, cudaStream_t s) {                                             \
         return rr::dbuff_philox_##NAME(as<T>(b), n, __VA_ARGS__, r.seed, r.offset, s);                          \
     },                                                                                                          \
     false, false \
    }
const variate_fills fill_table[] = {
    QORCU_PLAIN(u32, std::uint32_t),
    QORCU_PLAIN(randf, float),
    QORCU_PLAIN(rand, double),
    QORCU_PLAIN(randnf, float),
    QORCU_PLAIN(randn, double),
    QORCU_RANGED(randint, int, true),
    QORCU_RANGED(randint64, std::int64_t, false),
    QORCU_REAL(exponentialf, float, float(r.a)),
    QORCU_REAL(exponential, double, r.a),
    QORCU_REAL(lognormalf, float, float(r.a), float(r.b)),
    QORCU_REAL(lognormal, double, r.a, r.b),
    QORCU_REAL(uniformf, float, float(r.a), float(r.b)),
    QORCU_REAL(uniform, double, r.a, r.b),
    QORCU_REAL(poisson, std::uint32_t, r.a),
};
#undef QORCU_PLAIN
#undef QORCU_RANGED
#undef QORCU_REAL

const variate_fills& variate_named(nb::handle name) {
    const std::string n = argument<std::string>(name, "variate", "a string");
    for (const variate_fills& v : fill_table)
        if (n == v.name) return v;
    throw nb::value_error(("there is no variate named '" + n + "'").c_str());
}

/// Refuses a range that the variate's fill would refuse.
void check_range(const variate_fills& v, const request_of& r) {
    if (!v.ranged) return;
    if (v.int32_range && (r.low < INT_MIN || r.high > INT_MAX || r.low >= r.high))
        throw nb::value_error("randint takes -2^31 <= low < high <= 2^31 - 1");
    if (!v.int32_range && r.high < r.low) throw nb::value_error("high must not be below low");
}

/// Refuses a count of n at r.offset that runs past the end of the stream.
void check_count(std::size_t n, const request_of& r) {
    if (n > static_cast<std::size_t>(LLONG_MAX))
        throw nb::value_error("the buffer holds more elements than a fill takes");
    if (n > 0 && n - 1 > UINT64_MAX - r.offset)
        throw nb::value_error("offset + size runs past the end of the stream (2^64)");
}

void check_alignment(std::uintptr_t address, std::size_t alignment) {
    if (address % alignment != 0) throw nb::value_error("out is not aligned for its dtype");
}

/// A fill that refused a checked request: only a GPU's own failure, whose line the fill printed.
void check_result(int result, const variate_fills& v, const char* side) {
    if (result != 1)
        throw std::runtime_error(std::string(side) + "buff_philox_" + v.name + " failed (its line above says why)");
}

using host_buffer = nb::ndarray<nb::c_contig, nb::device::cpu>;

host_buffer host_argument(nb::handle out) {
    host_buffer buf;
    if (!nb::try_cast<host_buffer>(out, buf, false))
        throw nb::type_error("out must be a C-contiguous array in host memory");
    return buf;
}

/// Fills the host array out (C-contiguous, writeable, of the variate's dtype) without the GIL.
void fill_host(nb::handle variate, nb::handle out, nb::handle seed, nb::handle offset, nb::handle low, nb::handle high,
               nb::handle a, nb::handle b) {
    const variate_fills& v = variate_named(variate);
    if (nb::hasattr(out, "flags") && !nb::cast<bool>(out.attr("flags").attr("writeable")))
        throw nb::value_error("out must be writeable");
    host_buffer buf = host_argument(out);
    const request_of r = request_arguments(seed, offset, low, high, a, b);
    if (buf.dtype() != v.dtype) throw nb::type_error("out is not of the variate's dtype");
    check_range(v, r);
    check_count(buf.size(), r);
    check_alignment(reinterpret_cast<std::uintptr_t>(buf.data()), buf.itemsize());
    if (buf.size() == 0) return;
    int result;
    {
        nb::gil_scoped_release unlocked;
        result = v.host(buf.data(), static_cast<long long>(buf.size()), r);
    }
    check_result(result, v, "h");
}

cudaStream_t stream_argument(nb::handle h) {
    return reinterpret_cast<cudaStream_t>(argument<std::uintptr_t>(h, "stream", "a stream handle (a whole number)"));
}

/// Enqueues the variate's device fill of count elements at the device address on the stream.
void fill_device(nb::handle variate, nb::handle address, nb::handle count, nb::handle seed, nb::handle offset,
                 nb::handle stream, nb::handle low, nb::handle high, nb::handle a, nb::handle b) {
    const variate_fills& v = variate_named(variate);
    const auto at = argument<std::uintptr_t>(address, "address", "a device address (a whole number)");
    const auto n = argument<std::size_t>(count, "count", "a whole number of elements");
    const request_of r = request_arguments(seed, offset, low, high, a, b);
    const cudaStream_t s = stream_argument(stream);
    check_range(v, r);
    check_count(n, r);
    if (n == 0) return;
    if (at == 0) throw nb::value_error("out's device address is null");
    check_alignment(at, v.dtype.bits / 8);
    int result;
    {
        nb::gil_scoped_release unlocked;
        result = v.device(reinterpret_cast<void*>(at), static_cast<long long>(n), r, s);
    }
    check_result(result, v, "d");
}

// ---- tree sums ------------------------------------------------------------------------------------

template <class T>
nb::object host_tree_sum(const void* data, long long n) {
    T sum;
    {
        nb::gil_scoped_release unlocked;
        sum = ridizur::hbuff_tree_sum(static_cast<const T*>(data), n);
    }
    return nb::cast(sum);
}

/// The device tree sum enqueued on the stream, waited for and copied back; errors raise.
template <class T>
nb::object device_tree_sum(const void* data, long long n, cudaStream_t stream) {
    T* out = nullptr;
    T sum{};
    bool ok;
    {
        nb::gil_scoped_release unlocked;
        ok = cudaMalloc(&out, sizeof(T)) == cudaSuccess;
        ok = ok && ridizur::dbuff_tree_sum(static_cast<const T*>(data), n, out, stream) == 1;
        ok = ok && cudaStreamSynchronize(stream) == cudaSuccess;
        ok = ok && cudaMemcpy(&sum, out, sizeof(T), cudaMemcpyDeviceToHost) == cudaSuccess;
        if (out) cudaFree(out);
    }
    if (!ok)
        throw std::runtime_error(std::string("the device tree sum failed: ") + cudaGetErrorString(cudaGetLastError()));
    return nb::cast(sum);
}

/// Runs Sum<T> for the element type named by dtype (float32, float64 or int32).
template <template <class> class Sum, class... Args>
nb::object by_element_type(const nb::dlpack::dtype& dtype, Args... args) {
    if (dtype == nb::dtype<float>()) return Sum<float>{}(args...);
    if (dtype == nb::dtype<double>()) return Sum<double>{}(args...);
    if (dtype == nb::dtype<int>()) return Sum<int>{}(args...);
    throw nb::type_error("tree_sum takes arrays of float32, float64 or int32");
}
template <class T>
struct host_sum {
    nb::object operator()(const void* d, long long n) const { return host_tree_sum<T>(d, n); }
};
template <class T>
struct device_sum {
    nb::object operator()(const void* d, long long n, cudaStream_t s) const { return device_tree_sum<T>(d, n, s); }
};

nb::object tree_sum_host(nb::handle a) {
    const nb::ndarray<nb::c_contig, nb::device::cpu, nb::ro> buf = [&] {
        nb::ndarray<nb::c_contig, nb::device::cpu, nb::ro> b;
        if (!nb::try_cast(a, b, false)) throw nb::type_error("tree_sum takes a C-contiguous array");
        return b;
    }();
    check_alignment(reinterpret_cast<std::uintptr_t>(buf.data()), buf.itemsize());
    return by_element_type<host_sum>(buf.dtype(), buf.data(), static_cast<long long>(buf.size()));
}

nb::dlpack::dtype typestr_dtype(const std::string& typestr) {
    if (typestr == "<f4") return nb::dtype<float>();
    if (typestr == "<f8") return nb::dtype<double>();
    if (typestr == "<i4") return nb::dtype<int>();
    throw nb::type_error("tree_sum takes arrays of float32, float64 or int32");
}

nb::object tree_sum_device(nb::handle address, nb::handle count, nb::handle typestr, nb::handle stream) {
    const auto at = argument<std::uintptr_t>(address, "address", "a device address (a whole number)");
    const auto n = argument<long long>(count, "count", "a whole number of elements");
    const nb::dlpack::dtype dtype = typestr_dtype(argument<std::string>(typestr, "typestr", "a string"));
    if (n < 0) throw nb::value_error("count must not be negative");
    if (n > 0 && at == 0) throw nb::value_error("the device address is null");
    check_alignment(at, dtype.bits / 8);
    return by_element_type<device_sum>(dtype, reinterpret_cast<const void*>(at), n, stream_argument(stream));
}

// ---- DLPack tensors -----------------------------------------------------------------------------

// DLPack's C structures (its stable ABI, version 0.x "dltensor" capsules).
struct dl_device {
    std::int32_t device_type, device_id;
};
struct dl_data_type {
    std::uint8_t code, bits;
    std::uint16_t lanes;
};
struct dl_tensor {
    void* data;
    dl_device device;
    std::int32_t ndim;
    dl_data_type dtype;
    std::int64_t* shape;
    std::int64_t* strides;
    std::uint64_t byte_offset;
};
struct dl_managed_tensor {
    dl_tensor tensor;
    void* manager_ctx;
    void (*deleter)(dl_managed_tensor*);
};
constexpr std::int32_t dl_cuda = 2, dl_cuda_managed = 13;

/// A consumed "dltensor" capsule: its tensor, released (deleter called) when this goes.
class dlpack_view {
public:
    explicit dlpack_view(nb::handle capsule) {
        if (!PyCapsule_IsValid(capsule.ptr(), "dltensor"))
            throw nb::type_error("the __dlpack__ capsule is not an unused DLPack tensor");
        managed_ = static_cast<dl_managed_tensor*>(PyCapsule_GetPointer(capsule.ptr(), "dltensor"));
        PyCapsule_SetName(capsule.ptr(), "used_dltensor");
    }
    dlpack_view(const dlpack_view&) = delete;
    dlpack_view& operator=(const dlpack_view&) = delete;
    ~dlpack_view() {
        if (managed_->deleter) managed_->deleter(managed_);
    }
    /// The device address of a C-contiguous tensor on a GPU; refuses any other.
    std::uintptr_t address() const {
        const dl_tensor& t = managed_->tensor;
        if (t.device.device_type != dl_cuda && t.device.device_type != dl_cuda_managed)
            throw nb::value_error("the DLPack tensor is not in device memory");
        std::int64_t stride = 1;
        for (int d = t.ndim - 1; d >= 0 && t.strides; --d) {
            if (t.shape[d] != 1 && t.strides[d] != stride)
                throw nb::value_error("the DLPack tensor is not C-contiguous");
            stride *= t.shape[d];
        }
        return reinterpret_cast<std::uintptr_t>(t.data) + t.byte_offset;
    }
    /// The tensor's element type as numpy's typestr of this machine's byte order.
    std::string typestr() const {
        const dl_data_type& d = managed_->tensor.dtype;
        const char kinds[] = {'i', 'u', 'f'};  // DLPack's codes 0, 1, 2
        if (d.code > 2 || d.lanes != 1 || d.bits % 8 != 0 || d.bits == 0)
            throw nb::type_error("the DLPack tensor's elements are not integers or floats of whole bytes");
        return std::string(1, '<') + kinds[d.code] + std::to_string(d.bits / 8);
    }
    std::size_t count() const {
        std::size_t n = 1;
        for (int d = 0; d < managed_->tensor.ndim; ++d) n *= static_cast<std::size_t>(managed_->tensor.shape[d]);
        return n;
    }

private:
    dl_managed_tensor* managed_;
};

nb::dlpack::dtype dtype_named(nb::handle typestr) {
    const std::string t = argument<std::string>(typestr, "typestr", "a string");
    const struct {
        const char* name;
        nb::dlpack::dtype dtype;
    } types[] = {{"<u4", nb::dtype<std::uint32_t>()}, {"<f4", nb::dtype<float>()},
                 {"<f8", nb::dtype<double>()},        {"<i4", nb::dtype<int>()},
                 {"<i8", nb::dtype<std::int64_t>()},  {"<u8", nb::dtype<std::uint64_t>()}};
    for (const auto& e : types)
        if (t == e.name) return e.dtype;
    throw nb::type_error(("there is no device array of typestr '" + t + "'").c_str());
}

/// The address, element count and typestr of the DLPack capsule's tensor; the tensor is released
/// once read (the caller's object keeps the memory).
nb::tuple dlpack_address(nb::handle capsule) {
    const dlpack_view view(capsule);
    return nb::make_tuple(view.address(), view.count(), view.typestr());
}

// A device block's DLPack export: the shape lives with the tensor; the tensor holds the block.
struct exported_tensor {
    dl_managed_tensor managed;
    std::vector<std::int64_t> shape;
    PyObject* owner;
};

void release_exported(dl_managed_tensor* m) {
    exported_tensor* e = reinterpret_cast<exported_tensor*>(m);
    nb::gil_scoped_acquire held;
    Py_DECREF(e->owner);
    delete e;
}

void release_unused_capsule(PyObject* capsule) {
    if (!PyCapsule_IsValid(capsule, "dltensor")) return;  // consumed: the consumer releases it
    auto* m = static_cast<dl_managed_tensor*>(PyCapsule_GetPointer(capsule, "dltensor"));
    m->deleter(m);
}

// ---- a device block ---------------------------------------------------------------------------

/// bytes of device memory (cudaMalloc: a hostgpu block on the host backend), freed with it.
class device_block {
public:
    explicit device_block(nb::handle bytes) : size_(argument<std::size_t>(bytes, "nbytes", "a whole number")) {
        if (size_ > 0 && cudaMalloc(&data_, size_) != cudaSuccess)
            throw std::runtime_error(std::string("no device memory: ") + cudaGetErrorString(cudaGetLastError()));
    }
    device_block(const device_block&) = delete;
    device_block& operator=(const device_block&) = delete;
    ~device_block() {
        if (data_) cudaFree(data_);
    }
    std::uintptr_t address() const { return reinterpret_cast<std::uintptr_t>(data_); }
    std::size_t nbytes() const { return size_; }

    /// The block's bytes into the host array `to` of as many bytes, after the device's work.
    void copy_to(nb::handle to) const {
        host_buffer buf = host_argument(to);
        if (buf.nbytes() != size_) throw nb::value_error("the host array is not of the block's size");
        copy(buf.data(), data_, cudaMemcpyDeviceToHost);
    }
    /// The host array's bytes into the block.
    void copy_from(nb::handle from) {
        const nb::ndarray<nb::c_contig, nb::device::cpu, nb::ro> buf =
            nb::cast<nb::ndarray<nb::c_contig, nb::device::cpu, nb::ro>>(from, false);
        if (buf.nbytes() != size_) throw nb::value_error("the host array is not of the block's size");
        copy(data_, buf.data(), cudaMemcpyHostToDevice);
    }

    /// A "dltensor" capsule of the block as a C-contiguous tensor of typestr and shape (a
    /// sequence of extents), keeping `owner` alive.
    nb::object dlpack(nb::handle owner, nb::handle typestr, nb::handle shape) const {
        const nb::dlpack::dtype dtype = dtype_named(typestr);
        std::vector<std::int64_t> extents;
        for (nb::handle d : nb::iter(shape)) extents.push_back(argument<std::int64_t>(d, "shape", "whole numbers"));
        auto* e = new exported_tensor{};
        e->shape = std::move(extents);
        e->managed.tensor = {data_,
                             {dl_cuda, 0},
                             static_cast<std::int32_t>(e->shape.size()),
                             {dtype.code, dtype.bits, 1},
                             e->shape.data(),
                             nullptr,
                             0};
        e->managed.deleter = release_exported;
        e->owner = owner.ptr();
        Py_INCREF(e->owner);
        return nb::steal(PyCapsule_New(&e->managed, "dltensor", release_unused_capsule));
    }

private:
    void copy(void* to, const void* from, cudaMemcpyKind kind) const {
        if (size_ == 0) return;
        cudaError_t e;
        {
            nb::gil_scoped_release unlocked;
            e = cudaMemcpy(to, from, size_, kind);
        }
        if (e != cudaSuccess) throw std::runtime_error(std::string("the copy failed: ") + cudaGetErrorString(e));
    }
    void* data_ = nullptr;
    std::size_t size_;
};

/// A non-blocking stream of the device (for the tests of stream-ordered fills), destroyed with it.
class device_stream {
public:
    device_stream() {
        if (cudaStreamCreateWithFlags(&stream_, cudaStreamNonBlocking) != cudaSuccess)
            throw std::runtime_error(std::string("no stream: ") + cudaGetErrorString(cudaGetLastError()));
    }
    device_stream(const device_stream&) = delete;
    device_stream& operator=(const device_stream&) = delete;
    ~device_stream() { cudaStreamDestroy(stream_); }
    std::uintptr_t handle() const { return reinterpret_cast<std::uintptr_t>(stream_); }
    void synchronize() const {
        cudaError_t e;
        {
            nb::gil_scoped_release unlocked;
            e = cudaStreamSynchronize(stream_);
        }
        if (e != cudaSuccess) throw std::runtime_error(std::string("the stream failed: ") + cudaGetErrorString(e));
    }

private:
    cudaStream_t stream_ = nullptr;
};

// ---- numpy's bit generator ----------------------------------------------------------------------

/// numpy's bitgen_t: the state and the four draws numpy's Generator calls (its documented C layout).
struct numpy_bitgen {
    void* state;
    std::uint64_t (*next_uint64)(void*);
    std::uint32_t (*next_uint32)(void*);
    double (*next_double)(void*);
    std::uint64_t (*next_raw)(void*);
};

/// A position in a seed's stream of words, drawn a word at a time by numpy's Generator: the
/// 32-bit draw is the next word, the 64-bit draw the next two, the first as the low half. The
/// block of the current group is kept, so that most words cost no Philox call. numpy calls it
/// holding the package's lock, as the package does when it moves the position.
class stream_position {
public:
    stream_position(nb::handle seed, nb::handle offset, nb::handle at_end) {
        set(seed, offset, at_end);
        bitgen_ = {this, next_uint64, next_uint32, next_double, next_uint64};
    }
    std::uint64_t seed() const { return seed_; }
    std::uint64_t position() const { return position_; }
    bool at_end() const { return at_end_; }
    /// Moves to word `offset` (below 2^64) of the seed's stream, or to its end. numpy's Generator
    /// keeps this object's address: a new seed or position is set here, never in a new object.
    void set(nb::handle seed, nb::handle offset, nb::handle at_end) {
        seed_ = u64_argument(seed, "seed");
        key_ = ph::philox_seed_key(seed_);
        position_ = u64_argument(offset, "offset");
        at_end_ = argument<bool>(at_end, "at_end", "a bool");
        cached_ = false;
    }
    nb::capsule capsule() { return nb::capsule(&bitgen_, "BitGenerator"); }

    /// The next word. numpy's draws cannot fail: at the end of the stream they start it again.
    std::uint32_t next_word() {
        if (at_end_) at_end_ = false;
        const std::uint64_t m = position_ / 4;
        if (!cached_ || m != group_) {
            block_ = ph::philox4x32_10(ph::philox_counter(m / ph::standard_subsequences, m % ph::standard_subsequences),
                                       key_);
            group_ = m;
            cached_ = true;
        }
        const std::uint32_t w = ph::philox_word(block_, static_cast<unsigned>(position_ % 4));
        at_end_ = ++position_ == 0;
        return w;
    }

private:
    static std::uint32_t next_uint32(void* s) { return static_cast<stream_position*>(s)->next_word(); }
    static std::uint64_t next_uint64(void* s) {
        const std::uint64_t low = next_uint32(s);
        return low | static_cast<std::uint64_t>(next_uint32(s)) << 32;
    }
    static double next_double(void* s) { return static_cast<double>(next_uint64(s) >> 11) * 0x1p-53; }

    std::uint64_t seed_ = 0;
    ph::philox_key key_{};
    std::uint64_t position_ = 0;
    bool at_end_ = false;
    bool cached_ = false;
    std::uint64_t group_ = 0;
    ph::philox_ctr block_{};
    numpy_bitgen bitgen_{};
};

}  // namespace

NB_MODULE(_core, m) {
    m.doc() =
        "The library's counter-based fills (hbuff_philox_*, dbuff_philox_*), tree sums, a stream position for "
        "numpy's Generator and a device block. Element i of a fill is element offset + i of the seed's stream in "
        "the standard layout. Use qorculib3.Philox.";

    m.def(
        "variates",
        [] {
            std::vector<std::string> names;
            for (const variate_fills& v : fill_table) names.emplace_back(v.name);
            return names;
        },
        "The names of the variates that fill and fill_device take.");
    // The arguments are taken as objects and checked here (one sentence each): the signatures say
    // what they must be, for the stubs.
    m.def("fill", &fill_host,
          nb::sig("def fill(variate: str, out: numpy.ndarray, seed: int, offset: int, low: int = 0, high: int = 0, "
                  "a: float = 0.0, b: float = 0.0) -> None"),
          nb::arg("variate"), nb::arg("out"), nb::arg("seed"), nb::arg("offset"), nb::arg("low") = 0,
          nb::arg("high") = 0, nb::arg("a") = 0.0, nb::arg("b") = 0.0,
          "Fills out (a C-contiguous, writeable host array of the variate's dtype) with elements offset, offset + 1, "
          "... of the seed's stream, by the variate's host fill hbuff_philox_<variate>; randint over [low, high), "
          "randint64 over [low, high]; the real parameters a, b: scale (exponential), mean and sigma (lognormal), low "
          "and "
          "high (uniform), lam (poisson), rounded to float for the float variates.");
    m.def("fill_device", &fill_device,
          nb::sig("def fill_device(variate: str, address: int, count: int, seed: int, offset: int, stream: int, "
                  "low: int = 0, high: int = 0, a: float = 0.0, b: float = 0.0) -> None"),
          nb::arg("variate"), nb::arg("address"), nb::arg("count"), nb::arg("seed"), nb::arg("offset"),
          nb::arg("stream"), nb::arg("low") = 0, nb::arg("high") = 0, nb::arg("a") = 0.0, nb::arg("b") = 0.0,
          "Enqueues the variate's device fill dbuff_philox_<variate> of count elements at the device address on "
          "the stream (a cudaStream_t as a whole number, 0 the legacy default stream); it returns without "
          "waiting.");
    m.def("tree_sum_host", &tree_sum_host, nb::sig("def tree_sum_host(a: numpy.ndarray) -> float | int"), nb::arg("a"),
          "The tree sum (hbuff_tree_sum) of a C-contiguous host array of float32, float64 or int32.");
    m.def("tree_sum_device", &tree_sum_device,
          nb::sig("def tree_sum_device(address: int, count: int, typestr: str, stream: int) -> float | int"),
          nb::arg("address"), nb::arg("count"), nb::arg("typestr"), nb::arg("stream"),
          "The tree sum (dbuff_tree_sum) of count elements of typestr ('<f4', '<f8' or '<i4') at the device "
          "address, enqueued on the stream and waited for.");
    m.def("dlpack_address", &dlpack_address,
          nb::sig("def dlpack_address(capsule: typing_extensions.CapsuleType) -> tuple[int, int, str]"),
          nb::arg("capsule"),
          "The (device address, element count, typestr) of a DLPack capsule's C-contiguous device tensor; the "
          "capsule is consumed.");

    nb::class_<device_block>(m, "DeviceBlock", "nbytes of device memory (a hostgpu block on the host backend).")
        .def(nb::init<nb::handle>(), nb::sig("def __init__(self, nbytes: int) -> None"), nb::arg("nbytes"),
             "Allocates nbytes of device memory.")
        .def_prop_ro("address", &device_block::address, "The block's device address.")
        .def_prop_ro("nbytes", &device_block::nbytes, "The block's size in bytes.")
        .def("copy_to", &device_block::copy_to, nb::sig("def copy_to(self, to: numpy.ndarray) -> None"), nb::arg("to"),
             "Copies the block into a host array of its size.")
        .def("copy_from", &device_block::copy_from, nb::sig("def copy_from(self, source: numpy.ndarray) -> None"),
             nb::arg("source"), "Copies a host array of the block's size into the block.")
        .def("dlpack", &device_block::dlpack,
             nb::sig("def dlpack(self, owner: object, typestr: str, shape: tuple[int, ...]) -> "
                     "typing_extensions.CapsuleType"),
             nb::arg("owner"), nb::arg("typestr"), nb::arg("shape"),
             "A DLPack capsule of the block as a C-contiguous tensor of typestr and shape, keeping owner alive.");

    nb::class_<device_stream>(m, "DeviceStream", "A non-blocking device stream, destroyed with this object.")
        .def(nb::init<>(), "Creates the stream.")
        .def_prop_ro("handle", &device_stream::handle, "The cudaStream_t as a whole number.")
        .def("synchronize", &device_stream::synchronize, "Waits for the stream's work.");

    nb::class_<stream_position>(m, "StreamPosition",
                                "A position in a seed's stream that numpy's Generator draws words from (capsule).")
        .def(nb::init<nb::handle, nb::handle, nb::handle>(),
             nb::sig("def __init__(self, seed: int, offset: int, at_end: bool) -> None"), nb::arg("seed"),
             nb::arg("offset"), nb::arg("at_end"), "The stream of seed at word offset (below 2^64), or at its end.")
        .def_prop_ro("seed", &stream_position::seed, "The seed.")
        .def_prop_ro("position", &stream_position::position, "The next word's position modulo 2^64.")
        .def_prop_ro("at_end", &stream_position::at_end, "Whether the position is the end of the stream, 2^64.")
        .def("set", &stream_position::set, nb::sig("def set(self, seed: int, offset: int, at_end: bool) -> None"),
             nb::arg("seed"), nb::arg("offset"), nb::arg("at_end"),
             "Moves to word offset (below 2^64) of the seed's stream, or to its end.")
        .def_prop_ro("capsule", &stream_position::capsule,
                     "numpy's bitgen_t for this position, in a capsule named BitGenerator.");
}
