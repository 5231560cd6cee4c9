// The mirrored ragged array's host operations, device mirror upkeep and its self-check kernel.
#include "qorculib3/qorcurarray.hpp"

#include "qorculib3/qorcu_cudafunctions.hpp"
#include "detail/qorcu_driver.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

namespace ridizur {

namespace {

// Works on `device` for the lifetime of the scope and then returns the calling thread to the GPU
// it was on. Device -1 (a structure whose mirror was released) has nothing to switch to.
class device_scope {
public:
    explicit device_scope(int device) : active_(device >= 0), saved_(device) {
        if (!active_) return;
        cudaGetDevice(&saved_);
        cudaSetDevice(device);
    }
    ~device_scope() {
        if (active_) cudaSetDevice(saved_);
    }
    device_scope(const device_scope&) = delete;
    device_scope& operator=(const device_scope&) = delete;

private:
    bool active_;
    int saved_;
};

// A zeroed host list of n entries, or null when the memory is missing.
template <class E>
E* host_list(int n) {
    return new (std::nothrow) E[std::size_t(n)]();
}

// The temporary device blocks below (staged lists and blocks) are owned by device_blocks until
// the mirror takes them; the blocks and lists that the caller's structure already holds are
// released through release_handle, which keeps a handle whose release the runtime refused.

// A device copy of a host list of n entries in `list`; false, with nothing held, when it cannot
// be allocated or written.
template <class E>
bool device_copy_of_list(detail::device_block<E>& list, const E* host, int n) {
    list = detail::device_block<E>(std::size_t(n));
    if (!list.held() && n > 0) return false;
    if (detail::copy_to_device(list.get(), host, std::size_t(n))) return true;
    list = detail::device_block<E>();
    return false;
}

// Gives sub-array j a device block of its current size in place of `old_block` (none for an
// empty sub-array); a block that cannot be allocated stays null, its error pending.
template <class T>
void replace_device_block(curarray<T>* q, int j, T* old_block) {
    detail::release_handle(old_block);
    q->devarrays[j] = q->Ns[j] > 0 ? detail::device_block<T>(std::size_t(q->Ns[j])).release() : nullptr;
}

// Uploads sub-array j into its block. A missing block is skipped, so that its allocation's error
// is the one left pending; a failed upload leaves the block's contents unset until the next push.
template <class T>
void upload_sub_array(const curarray<T>* q, int j) {
    if (q->Ns[j] > 0 && q->devarrays[j] != nullptr)
        detail::copy_to_device(q->devarrays[j], q->hostarrays[j], std::size_t(q->Ns[j]));
}

// Releases every device block of the sub-arrays; an address whose release was refused is kept.
// False when one was refused.
template <class T>
bool release_device_blocks(curarray<T>* q) {
    bool released = true;
    for (int j = 0; j < q->length; ++j) {
        if (detail::release_handle(q->devarrays[j]))
            q->devarrays[j] = nullptr;
        else
            released = false;
    }
    return released;
}

template <class T>
void release_host_lists(curarray<T>* q) {
    delete[] q->Ns;
    delete[] q->hostarrays;
    delete[] q->devarrays;
    q->Ns = nullptr;
    q->hostarrays = nullptr;
    q->devarrays = nullptr;
}

// n host blocks of elements, owned until released one by one; null entries hold nothing.
template <class E>
class host_blocks {
public:
    explicit host_blocks(int n) : n_(n), blocks_(host_list<E*>(n)) {}
    ~host_blocks() {
        for (int j = 0; blocks_ != nullptr && j < n_; ++j) delete[] blocks_[j];
        delete[] blocks_;
    }
    host_blocks(const host_blocks&) = delete;
    host_blocks& operator=(const host_blocks&) = delete;

    bool allocated() const { return blocks_ != nullptr; }
    E*& operator[](int j) { return blocks_[j]; }
    E* release(int j) { return std::exchange(blocks_[j], nullptr); }

private:
    int n_;
    E** blocks_;
};

// The mirror as push and pull read it: its structure and, in two temporary host lists, its
// block addresses and its counts.
template <class T>
struct mirror_image {
    curarray<T> structure;
    std::unique_ptr<int[]> counts;
    std::unique_ptr<T*[]> blocks;

    explicit mirror_image(int n) : counts(host_list<int>(n)), blocks(host_list<T*>(n)) {}
    bool allocated() const { return counts != nullptr && blocks != nullptr; }
    bool read_structure(const curarray<T>* devptr) { return detail::copy_to_host(&structure, devptr, 1); }
    bool read_lists(int n) {
        return detail::copy_to_host(blocks.get(), structure.devarrays, std::size_t(n)) &&
               detail::copy_to_host(counts.get(), structure.Ns, std::size_t(n));
    }
};

// Releases the caller's blocks release[j] for every j < n where they differ from keep[j].
template <class T>
void release_differing(T* const* release, T* const* keep, int n) {
    for (int j = 0; j < n; ++j)
        if (release[j] != keep[j]) detail::release_handle(release[j]);
}

// The blocks of the pushed mirror in `blocks`: a new block of its size (owned by fresh[j]) for
// every sub-array whose size or block changed (or that has elements but no block yet), the
// mirror's own for the others, each holding the host elements. False when the device refuses;
// the new blocks are then released with `fresh`.
template <class T>
bool stage_blocks(const curarray<T>* q, const mirror_image<T>& mirror, T** blocks, detail::device_block<T>* fresh) {
    for (int j = 0; j < q->length; ++j) {
        const int count = q->Ns[j];
        const bool stale = count != mirror.counts[j] || q->devarrays[j] != mirror.blocks[j] ||
                           (count > 0 && q->devarrays[j] == nullptr);
        if (stale && count > 0) fresh[j] = detail::device_block<T>(std::size_t(count));
        blocks[j] = !stale ? mirror.blocks[j] : fresh[j].get();
        const bool staged = count <= 0 || (blocks[j] != nullptr &&
                                           detail::copy_to_device(blocks[j], q->hostarrays[j], std::size_t(count)));
        if (!staged) return false;
    }
    return true;
}

// Points the mirror's structure at new device lists of the host counts and of `blocks` with one
// copy, so that the mirror is at every moment either the old one or the new one. False, with
// the new lists released, when the device refuses.
template <class T>
bool switch_mirror(const curarray<T>* q, T* const* blocks) {
    curarray<T> image;
    image.device = q->device;
    image.length = q->length;
    detail::device_block<int> counts;
    detail::device_block<T*> block_list;
    if (!device_copy_of_list(counts, q->Ns, q->length)) return false;
    if (!device_copy_of_list(block_list, blocks, q->length)) return false;
    image.Ns = counts.get();
    image.devarrays = block_list.get();
    if (!detail::copy_to_device(q->devptr, &image, 1)) return false;
    counts.release();  // the mirror holds them now
    block_list.release();
    return true;
}

// Stages the host arrays and switches the mirror to them, releasing what the old mirror held
// and no longer needs; false only when the host memory for it is missing. A device refusal
// leaves the old mirror and its error pending.
template <class T>
bool push_to_mirror(curarray<T>* q) {
    const int n = q->length;
    mirror_image<T> mirror(n);
    const std::unique_ptr<T*[]> blocks(host_list<T*>(n));
    const std::unique_ptr<detail::device_block<T>[]> fresh(new (std::nothrow) detail::device_block<T>[std::size_t(n)]);
    if (!mirror.allocated() || blocks == nullptr || fresh == nullptr) return false;
    const bool staged =
        mirror.read_structure(q->devptr) && mirror.read_lists(n) && stage_blocks(q, mirror, blocks.get(), fresh.get());
    if (!staged || !switch_mirror(q, blocks.get())) return true;  // the new blocks are released with `fresh`
    for (int j = 0; j < n; ++j) fresh[j].release();               // the mirror holds them now
    release_differing(mirror.blocks.get(), blocks.get(), n);      // the replaced blocks
    detail::release_handle(mirror.structure.Ns);
    detail::release_handle(mirror.structure.devarrays);
    std::copy(blocks.get(), blocks.get() + n, q->devarrays);
    return true;
}

}  // namespace

template <class T>
void curarray_new(curarray<T>** q, int length) {
    if (q == nullptr) return;
    *q = nullptr;
    if (length < 0) return;
    curarray<T>* a = new (std::nothrow) curarray<T>;
    if (a == nullptr) return;
    int device = 0;
    cudaGetDevice(&device);
    a->device = device;
    a->length = length;
    a->Ns = host_list<int>(length);
    a->hostarrays = host_list<T*>(length);
    a->devarrays = host_list<T*>(length);
    if (a->Ns == nullptr || a->hostarrays == nullptr || a->devarrays == nullptr) {
        release_host_lists(a);
        delete a;
        return;
    }
    *q = a;
}

template <class T>
void curarray_device_new(curarray<T>* q) {
    if (q == nullptr) return;
    if (q->devptr != nullptr) curarray_device_delete(q);
    if (q->devptr != nullptr) return;  // an old mirror that cannot be released stays, its error pending
    int device = 0;
    cudaGetDevice(&device);
    q->device = device;
    curarray<T> image;  // the mirror's structure, staged on the host
    image.device = q->device;
    image.length = q->length;
    detail::device_block<int> counts;
    if (!device_copy_of_list(counts, q->Ns, q->length)) return;
    for (int j = 0; j < q->length; ++j) {
        replace_device_block(q, j, q->devarrays[j]);
        upload_sub_array(q, j);
    }
    detail::device_block<T*> block_list;
    const bool lists = device_copy_of_list(block_list, q->devarrays, q->length);
    detail::device_block<curarray<T>> structure =
        lists ? detail::device_block<curarray<T>>(1) : detail::device_block<curarray<T>>();
    image.Ns = counts.get();
    image.devarrays = block_list.get();
    if (!structure.held() || !detail::copy_to_device(structure.get(), &image, 1)) {
        // A mirror without its lists or structure could never be used or released: keep none
        // (the lists and the structure go with their owners).
        release_device_blocks(q);
        return;
    }
    counts.release();  // the mirror holds them now
    block_list.release();
    q->devptr = structure.release();
}

template <class T>
void curarray_resize_array(curarray<T>* q, int j, int n) {
    if (q == nullptr || j < 0 || j >= q->length || n == q->Ns[j]) return;
    if (n <= 0) {
        delete[] q->hostarrays[j];
        q->hostarrays[j] = nullptr;
        q->Ns[j] = 0;
        return;
    }
    T* const storage = new (std::nothrow) T[std::size_t(n)];
    if (storage == nullptr) return;
    const int kept = q->Ns[j] < n ? q->Ns[j] : n;
    for (int i = 0; i < kept; ++i) storage[i] = q->hostarrays[j][i];
    for (int i = kept; i < n; ++i) storage[i] = T();
    delete[] q->hostarrays[j];
    q->hostarrays[j] = storage;
    q->Ns[j] = n;
}

template <class T>
int curarray_push(curarray<T>* q) {
    if (q == nullptr || q->devptr == nullptr) return qorcu_meh;
    const device_scope on_device(q->device);
    if (!push_to_mirror(q)) return qorcu_failure;
    return cuda_errortrap("curarray_push cuda error:") == 0 ? qorcu_success : qorcu_failure;
}

template <class T>
int curarray_pull(curarray<T>* q) {
    if (q == nullptr || q->devptr == nullptr) return qorcu_meh;
    const device_scope on_device(q->device);
    int errors = cuda_errortrap("dbg1");
    const int n = q->length;
    mirror_image<T> mirror(n);
    const bool read_structure = mirror.read_structure(q->devptr);
    if (!mirror.allocated()) return qorcu_failure;
    errors += cuda_errortrap("dbg2");
    const bool read = read_structure && mirror.read_lists(n);
    errors += cuda_errortrap("dbg3");
    // Everything is read into new host storage before the host changes, so that a failed read
    // or a missing host block leaves the host exactly as it was.
    host_blocks<T> pulled(n);
    if (!read || !pulled.allocated()) return qorcu_failure;
    for (int j = 0; j < n; ++j) {
        const int count = mirror.counts[j];
        const bool resized = count != q->Ns[j], readable = count > 0 && mirror.blocks[j] != nullptr;
        if (count <= 0 || (!resized && !readable)) continue;
        pulled[j] = host_list<T>(count);
        if (pulled[j] == nullptr) return qorcu_failure;
        if (!readable) continue;  // the mirror has no block for it: zeros
        const bool fetched = detail::copy_to_host(pulled[j], mirror.blocks[j], std::size_t(count));
        char label[51];
        std::snprintf(label, sizeof label, "%d dbg %d", j, count);
        errors += cuda_errortrap(label);
        if (!fetched) return qorcu_failure;
    }
    for (int j = 0; j < n; ++j) {
        const int count = mirror.counts[j];
        q->devarrays[j] = mirror.blocks[j];
        if (count != q->Ns[j]) {
            delete[] q->hostarrays[j];
            q->hostarrays[j] = pulled.release(j);
            q->Ns[j] = count > 0 ? count : 0;
        } else if (pulled[j] != nullptr) {
            std::copy(pulled[j], pulled[j] + count, q->hostarrays[j]);  // the same storage
        }
    }
    return errors == 0 ? qorcu_success : qorcu_failure;
}

template <class T>
int curarray_device_delete(curarray<T>* q) {
    if (q == nullptr || q->devptr == nullptr) return qorcu_meh;
    const device_scope on_device(q->device);
    curarray<T> mirror;
    // Without the mirror's list addresses nothing is released: the mirror stays for another try.
    if (!detail::copy_to_host(&mirror, q->devptr, 1)) return qorcu_failure;
    bool released = release_device_blocks(q);
    released = detail::release_handle(mirror.devarrays) && released;
    released = detail::release_handle(mirror.Ns) && released;
    if (!detail::release_handle(q->devptr)) return qorcu_failure;
    q->device = -1;
    q->devptr = nullptr;
    return released ? qorcu_success : qorcu_failure;
}

template <class T>
int curarray_delete(curarray<T>** q) {
    if (q == nullptr || *q == nullptr) return qorcu_meh;
    curarray<T>* const a = *q;
    const device_scope on_device(a->device);
    const int mirror = a->devptr != nullptr ? curarray_device_delete(a) : qorcu_success;
    // A mirror whose structure could not be released keeps the whole structure, for another try.
    if (a->devptr != nullptr) return qorcu_failure;
    a->device = -1;
    for (int j = 0; j < a->length; ++j) delete[] a->hostarrays[j];
    release_host_lists(a);
    delete a;
    *q = nullptr;
    return mirror;
}

template void curarray_new<int>(curarray<int>**, int);
template void curarray_device_new<int>(curarray<int>*);
template void curarray_resize_array<int>(curarray<int>*, int, int);
template int curarray_push<int>(curarray<int>*);
template int curarray_pull<int>(curarray<int>*);
template int curarray_device_delete<int>(curarray<int>*);
template int curarray_delete<int>(curarray<int>**);

// ---- self-check ------------------------------------------------------------------------------

QORCU_KERNEL void test_qorcurarray1_kf1(curarray<int>* q) {
    qorcu_grid_stride(q->length, [q](long long i) {
        int* const block = q->devarrays[i];
        if (block == nullptr) return;  // empty, or its block could not be allocated
        for (int k = 0; k < q->Ns[i]; ++k) block[k] = k;
    });
}

namespace {

void print_first_sizes(const curarray<int>* q) {
    for (int j = 0; j < 5; ++j) std::printf("array[%d], size %d\n", j, q->Ns[j]);
}

// True when a push or pull of the routine's array succeeded; otherwise a line says what it
// returned (after the runtime's error, where one was reported), since the sizes printed after
// it would not be the mirror's.
bool moved(const char* operation, int result) {
    if (result == qorcu_success) return true;
    detail::print_report("test_qorcurarray1: %s returned %d\n", operation, result);
    return false;
}

}  // namespace

int test_qorcurarray1() {
    std::printf("test_qorcurarray1:\n");
    curarray<int>* q = nullptr;
    curarray_new(&q, 100);
    if (q == nullptr) {
        detail::print_report("test_qorcurarray1: out of host memory\n");
        return 1;
    }
    curarray_device_new(q);
    const cudaError_t error = cudaGetLastError();
    if (error != cudaSuccess) detail::print_report("debug error trap 1: %s\n", cudaGetErrorString(error));
    for (int j = 0; j < q->length; ++j) curarray_resize_array(q, j, 5);
    bool all_moved = moved("curarray_push", curarray_push(q));
    all_moved = moved("curarray_pull", curarray_pull(q)) && all_moved;
    cuda_errortrap("debug: error trap 2");
    print_first_sizes(q);
    for (int j = 0; j < q->length; ++j) {
        curarray_resize_array(q, j, j % 5);
        cuda_errortrap("debug: error trap resize2");
    }
    all_moved = moved("curarray_push", curarray_push(q)) && all_moved;
    all_moved = moved("curarray_pull", curarray_pull(q)) && all_moved;
    // No mirror (its allocation failed, reported above): the kernel would read through null.
    // No wait here, the launch's own error reported in the trap's words: the pull's first copy
    // waits for the kernel.
    detail::gpu_run kernel(detail::reporter{"debug: error trap kf1", " :"});
    if (q->devptr == nullptr) kernel.fail();
    kernel.launch(test_qorcurarray1_kf1, dim3(128), dim3(1), q->devptr);
    kernel.launch_report();
    all_moved = moved("curarray_pull", curarray_pull(q)) && all_moved;
    cuda_errortrap("debug: error trap pull2");
    print_first_sizes(q);
    // The routine alone holds its array: a release that the runtime refused is tried once more,
    // so that a passing fault does not leave the mirror behind.
    if (curarray_delete(&q) == qorcu_failure) curarray_delete(&q);
    const int trapped = cuda_errortrap("debug: error trap 3");
    return trapped != 0 || !all_moved ? 1 : 0;
}

}  // namespace ridizur
