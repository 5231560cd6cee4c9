// hostgpu: the access counting mode, which groups the loads and stores of kernel threads into the
// instructions of their warps and counts the 32-byte sectors each touched against the fewest that
// hold its bytes, as a GPU's memory system would see them.
#include "internal.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>

thread_local long long hostgpu::detail::counted_thread = -1;

namespace hostgpu {
namespace detail {

std::atomic<bool> counting{false};

namespace {

constexpr std::uint64_t sector_bytes = 32;
constexpr std::uint64_t warp_threads = 32;

// One warp-wide instruction: the warp of a launch's block, the site, and which execution of the
// site in the warp's threads.
struct instruction_key {
    std::uint64_t launch, block, warp, site, execution;
    bool operator==(const instruction_key& o) const {
        return std::tie(launch, block, warp, site, execution) ==
               std::tie(o.launch, o.block, o.warp, o.site, o.execution);
    }
};

struct instruction_hash {
    std::size_t operator()(const instruction_key& k) const {
        std::uint64_t h = 1469598103934665603ull;
        for (const std::uint64_t v : {k.launch, k.block, k.warp, k.site, k.execution}) h = (h ^ v) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

struct instruction_accesses {
    std::vector<std::uint64_t> sectors;  // distinct
    std::uint64_t bytes = 0;
};

// What counting has recorded; one grid runs at a time while counting is on, the mutex guards
// against launches from several host threads.
struct access_records {
    std::mutex mutex;
    std::uint64_t launch = 0;
    std::vector<access_site> sites;
    std::map<std::tuple<const char*, int, bool>, std::uint64_t> site_index;
    // Executions so far of a site by a thread of the running grid: (thread, site) -> count.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> executions;
    std::unordered_map<instruction_key, instruction_accesses, instruction_hash> instructions;
};

access_records& records() {
    static access_records r;
    return r;
}

std::uint64_t site_of(access_records& r, const char* file, int line, bool store) {
    const auto found = r.site_index.emplace(std::make_tuple(file, line, store), r.sites.size());
    if (found.second) r.sites.push_back(access_site{file, line, store, 0, 0, 0});
    return found.first->second;
}

// The block and the thread within it of the running kernel thread.
std::pair<std::uint64_t, std::uint64_t> running_thread() {
    if (counted_thread >= 0) {
        const auto t = static_cast<std::uint64_t>(counted_thread);
        return {t / blockDim.x, t % blockDim.x};
    }
    const std::uint64_t block =
        blockIdx.x + std::uint64_t(gridDim.x) * (blockIdx.y + std::uint64_t(gridDim.y) * blockIdx.z);
    const std::uint64_t thread =
        threadIdx.x + std::uint64_t(blockDim.x) * (threadIdx.y + std::uint64_t(blockDim.y) * threadIdx.z);
    return {block, thread};
}

}  // namespace

void begin_counted_grid() {
    access_records& r = records();
    std::lock_guard<std::mutex> lock(r.mutex);
    ++r.launch;
    r.executions.clear();
}

void record_access(const void* p, unsigned bytes, bool store, const char* file, int line) {
    if (!running_kernel || bytes == 0) return;
    access_records& r = records();
    std::lock_guard<std::mutex> lock(r.mutex);
    const std::uint64_t site = site_of(r, file, line, store);
    const auto [block, thread] = running_thread();
    const std::uint64_t threads = std::uint64_t(blockDim.x) * blockDim.y * blockDim.z;
    const std::uint64_t execution = r.executions[{block * threads + thread, site}]++;
    instruction_accesses& a = r.instructions[instruction_key{r.launch, block, thread / warp_threads, site, execution}];
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    for (std::uint64_t s = at / sector_bytes; s <= (at + bytes - 1) / sector_bytes; ++s)
        if (std::find(a.sectors.begin(), a.sectors.end(), s) == a.sectors.end()) a.sectors.push_back(s);
    a.bytes += bytes;
}

}  // namespace detail

void count_accesses(bool on) {
    detail::access_records& r = detail::records();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (on) {
        r.sites.clear();
        r.site_index.clear();
        r.executions.clear();
        r.instructions.clear();
    }
    detail::counting = on;
}

std::vector<access_site> counted_accesses() {
    detail::access_records& r = detail::records();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<access_site> sites = r.sites;
    for (const auto& entry : r.instructions) {
        access_site& site = sites[entry.first.site];
        ++site.instructions;
        site.sectors += entry.second.sectors.size();
        site.minimum += (entry.second.bytes + detail::sector_bytes - 1) / detail::sector_bytes;
    }
    return sites;
}

}  // namespace hostgpu
