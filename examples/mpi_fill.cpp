// One stream of 2^24 uniform floats filled by several MPI ranks, each its own uneven slice, then
// gathered on rank 0 and compared bit for bit with the same stream filled by one process.
// Run: mpirun -np 4 qorcu_mpi_fill (any number of ranks)
#include <qorculib3/qorcuphilox.hpp>

#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0, ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);

    const long long total = 1LL << 24;
    const std::uint64_t seed = 2024;

    // Rank r takes a share in proportion to r + 1 (the last one the remainder), so that slices
    // differ in length and start anywhere, also inside one generator block of four values.
    std::vector<int> counts(ranks), firsts(ranks);
    const long long weights = static_cast<long long>(ranks) * (ranks + 1) / 2;
    long long next = 0;
    for (int r = 0; r < ranks; ++r) {
        const long long n = r == ranks - 1 ? total - next : total * (r + 1) / weights;
        counts[r] = static_cast<int>(n);
        firsts[r] = static_cast<int>(next);
        next += n;
    }

    // This rank's part: element i of the slice is element first + i of the stream.
    std::vector<float> slice(counts[rank]);
    const int filled = ridizur::random::hbuff_philox_randf(slice.data(), counts[rank], seed, firsts[rank]);
    int all_filled = 0;
    MPI_Reduce(&filled, &all_filled, 1, MPI_INT, MPI_MIN, 0, MPI_COMM_WORLD);

    std::vector<float> gathered(rank == 0 ? total : 0);
    MPI_Gatherv(slice.data(), counts[rank], MPI_FLOAT, gathered.data(), counts.data(), firsts.data(), MPI_FLOAT, 0,
                MPI_COMM_WORLD);

    int status = 0;
    if (rank == 0) {
        std::vector<float> whole(total);
        const int filled_whole = ridizur::random::hbuff_philox_randf(whole.data(), total, seed);
        long long mismatches = 0;
        for (long long i = 0; i < total; ++i)
            // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): a float's bits, compared as such
            if (std::memcmp(&gathered[i], &whole[i], sizeof(float)) != 0) ++mismatches;
        std::printf("mpi_fill: %d ranks, %lld elements, %lld mismatches against one fill\n", ranks, total, mismatches);
        status = mismatches == 0 && all_filled == 1 && filled_whole == 1 ? 0 : 1;
    }
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Finalize();
    return status;
}
