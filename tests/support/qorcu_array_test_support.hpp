// Helpers for the array suites: a mirrored array's mirror read back from the device.
#pragma once

#include <qorculib3/qorcurarray.hpp>

#include "qorcu_test_support.hpp"

#include <vector>

namespace qorcu_test {

/// A mirror's structure and lists, as read back from the device.
struct mirror_view {
    ridizur::curarray<int> structure;
    std::vector<int> counts;
    std::vector<int*> blocks;
};

/// The mirror of q, read back from the device (q must have one).
inline mirror_view read_mirror(const ridizur::curarray<int>* q) {
    mirror_view m;
    EXPECT_EQ(cudaMemcpy(&m.structure, q->devptr, sizeof m.structure, cudaMemcpyDeviceToHost), cudaSuccess);
    m.counts = read_device(m.structure.Ns, q->length);
    m.blocks = read_device(m.structure.devarrays, q->length);
    return m;
}

}  // namespace qorcu_test
