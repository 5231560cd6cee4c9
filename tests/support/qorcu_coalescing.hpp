// How the library's kernels' global accesses coalesce, from the host backend's access counting:
// the 32-byte sectors that each warp-wide load or store touched against the fewest that hold its
// bytes. A GPU moves whole sectors, so the ratio is the memory traffic over the least possible.
#pragma once

#include <hostgpu/runtime.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qorcu_test {

/// The sites counted while f ran, counting on for the call only.
template <class F>
std::vector<hostgpu::access_site> counted_sites(F&& f) {
    hostgpu::count_accesses(true);
    f();
    std::vector<hostgpu::access_site> sites = hostgpu::counted_accesses();
    hostgpu::count_accesses(false);
    return sites;
}

/// The instructions of some sites, the sectors they touched and the fewest that hold their bytes.
struct sector_figure {
    std::uint64_t instructions = 0, sectors = 0, minimum = 0;
    /// Sectors over the minimum; 0 when nothing was counted.
    double ratio() const { return minimum == 0 ? 0.0 : double(sectors) / double(minimum); }
};

/// The figure of the loads (stores = false) or stores of the sites in the source file whose path
/// ends with `file` (for instance "src/qorcuphilox.cu").
inline sector_figure figure_of(const std::vector<hostgpu::access_site>& sites, const std::string& file, bool stores) {
    sector_figure f;
    for (const hostgpu::access_site& s : sites) {
        const std::string path = s.file;
        if (s.store != stores || path.size() < file.size() ||
            path.compare(path.size() - file.size(), file.size(), file) != 0)
            continue;
        f.instructions += s.instructions;
        f.sectors += s.sectors;
        f.minimum += s.minimum;
    }
    return f;
}

}  // namespace qorcu_test
