/// \file
/// Mirrored ragged array curarray<T>: sub-arrays kept on the host and mirrored on one GPU.
#pragma once

#include "qorcu_constants.hpp"
#include "qorcu_gpu.hpp"

#include <type_traits>

namespace ridizur {

/// A list of `length` sub-arrays of independent sizes held on the host (`Ns`, `hostarrays`) and
/// mirrored on the GPU `device`: the mirror is a structure of the same layout at `devptr` whose
/// `Ns` and `devarrays` are device lists, and whose `devptr` and `hostarrays` are null. A host
/// sub-array's storage is null exactly when its count is 0. Made and released only by the
/// curarray_ operations below (host only); the destructor releases nothing. T = int.
/// The host structure also keeps `mirrored`, the mirror's counts as the operations last made or
/// read them, so that the stream-ordered push and pull know the mirror's shape without reading
/// device memory (null in the mirror).
template <class T>
struct curarray {
    int device;           ///< GPU of the structure; -1 once its mirror is released
    curarray<T>* devptr;  ///< device address of the mirror's structure; null without mirror
    int length;           ///< number of sub-arrays
    int* Ns;              ///< element count of each sub-array
    T** hostarrays;       ///< host storage of each sub-array (null where empty)
    T** devarrays;        ///< device block of each sub-array (device addresses)
    int* mirrored;        ///< host list of the mirror's count of each sub-array

    QORCU_HD curarray()
        : device(-1),
          devptr(nullptr),
          length(0),
          Ns(nullptr),
          hostarrays(nullptr),
          devarrays(nullptr),
          mirrored(nullptr) {}
    QORCU_HD ~curarray() {
        device = -1;
        devptr = nullptr;
        length = 0;
        Ns = nullptr;
        hostarrays = nullptr;
        devarrays = nullptr;
        mirrored = nullptr;
    }
};

static_assert(std::is_standard_layout<curarray<int>>::value, "the mirror is a byte copy of the structure");

/// Creates in *q a structure of `length` empty sub-arrays on the current GPU, without mirror.
/// *q is null when the host memory is missing or length is negative; nothing for a null q.
template <class T>
void curarray_new(curarray<T>** q, int length);
/// (Re)creates the mirror on the current GPU from the host contents, which `device` then names.
/// Runtime errors are left pending for the caller's check. A sub-array whose block cannot be
/// allocated has none in the mirror (the next push makes it); when the mirror's lists or
/// structure cannot be made, no mirror is left (devptr null) and no device memory is held. An
/// old mirror that cannot be released is kept as it is. It returns nothing: devptr and the
/// pending error tell the caller whether the mirror was made.
template <class T>
void curarray_device_new(curarray<T>* q);
/// Resizes sub-array j's host storage to n elements (n <= 0 empties it); kept elements are
/// copied, new ones are 0. Nothing for j out of range, equal n, or missing host memory. The
/// mirror follows at the next push.
template <class T>
void curarray_resize_array(curarray<T>* q, int j, int n);
/// Makes the mirror equal to the host, replacing the device blocks whose size changed. Returns 1,
/// 0 when there is no mirror, -1 when a runtime error was reported or host memory was missing.
/// A push that fails leaves the old mirror (its unchanged blocks may hold new elements) and
/// holds nothing new.
template <class T>
int curarray_push(curarray<T>* q);
/// Makes the host equal to the mirror, reallocating host storage whose size changed. Returns 1,
/// 0 when there is no mirror, -1 when a runtime error was reported or host memory was missing.
/// A pull that fails leaves the host exactly as it was.
template <class T>
int curarray_pull(curarray<T>* q);
/// Stream-ordered push and pull (docs/streams.md): on the structure's GPU, they enqueue on
/// `stream` (a stream of that GPU) copies between the host storage and the mirror's blocks, and
/// return at once, never waiting; what the mirror's shape is they take from `mirrored`.
/// The push copies each sub-array into its block; a sub-array whose size changed since the mirror
/// last had it gets a new block (cudaMallocAsync), which a launch then enters in the mirror's
/// lists, and its old block is released in the stream's order (refused while the stream captures:
/// a captured block would be the graph's). The pull copies each block into the host storage of
/// the same size; it refuses, enqueuing nothing, when a size differs from the mirror's (the
/// waiting pull reallocates). Both read or write the host storage when the stream runs the copies:
/// keep it unchanged, and do not read it, until then. The host is written only by the pull's
/// copies, each sub-array by its own, and the counts and storage addresses do not change; the
/// push only reads the host. Returns 1 when enqueued, 0 without a mirror (as the waiting forms),
/// -1 with "<curarray_push or curarray_pull>: <text>" when it refuses or the runtime refuses a
/// step (which stops it there: the sub-arrays before are pushed or pulled, the others keep their
/// contents), and -1 with the pending-error line, enqueuing nothing, when an error was pending
/// before the call. A copy that fails as it runs surfaces at the wait: on a GPU its sub-array's
/// destination may then hold part of the elements, which the other side still holds whole. The
/// host storage is ordinary (pageable) memory: on a GPU the runtime may stage its copies with a
/// wait, unless the caller page-locks it (cudaHostRegister).
template <class T>
int curarray_push(curarray<T>* q, cudaStream_t stream);
/// Stream-ordered pull: enqueues the copies of the mirror's blocks into the host storage on
/// `stream`, never waits; returns 1, 0 or -1 as the push above.
template <class T>
int curarray_pull(curarray<T>* q, cudaStream_t stream);
/// Releases the mirror (the host contents stay). Returns 1, 0 when there was none, or -1 when the
/// runtime refused: a mirror that cannot be read or whose structure cannot be released is kept
/// (devptr set), so that the release can be repeated once the device is back.
template <class T>
int curarray_device_delete(curarray<T>* q);
/// Releases the mirror, the host storage and the structure, and sets *q to null: returns 1, or 0
/// for a null q or *q. When the mirror is kept (see curarray_device_delete) everything is kept,
/// *q included, and it returns -1.
template <class T>
int curarray_delete(curarray<T>** q);

/// Self-check: a mirrored array of 100 sub-arrays resized, pushed, filled by a kernel, pulled,
/// with the sizes printed. A push or pull that does not return 1 adds the line
/// "test_qorcurarray1: <curarray_push or curarray_pull> returned <result>". Returns 1 when its
/// last error check found an error pending or a push or pull failed, else 0.
int test_qorcurarray1();
/// The self-check's kernel: element k of every sub-array (grid-stride over sub-arrays) set to k.
QORCU_KERNEL void test_qorcurarray1_kf1(curarray<int>* q);

}  // namespace ridizur
