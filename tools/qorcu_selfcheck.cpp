// qorcu_selfcheck: runs the library's self-check routines, all of them or those named.
//
// The routines write their files to the relative paths "../test_scripts/..." and
// "./test_scripts/...". So that they write nothing outside the folder the user names, the runner
// works inside <dir>/run, where "../test_scripts" is <dir>/test_scripts and "./test_scripts" is
// <dir>/run/test_scripts, and creates both folders first. Afterwards it reads back every file they
// wrote and exits with status 1 when one of them is not made of whole records (a full disk, a
// record the routine could not write).
#include <qorculib3/qorculib3.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct routine {
    const char* name;
    const char* what;
    void (*run)();
    const char* part_of = nullptr;  // the routine that runs this one too; then not run on its own by default
};

// The self-check routines, in the order they run by default.
const std::vector<routine> routines = {
    // arrays and device buffers
    {"test_cuarray", "sums [0, 1, ..., 99] through a device copy of a cuarray", [] { ridizur::test_cuarray(); }},
    {"test_cuarray_sum", "sums [1.5, 2.5] through a device copy of a cuarray",
     [] {
         ridizur::cuarray<float> q;
         q.resize(2);
         q.data[0] = 1.5f;
         q.data[1] = 2.5f;
         std::printf("sum of array: %1.6g\n", double(ridizur::test_cuarray_sum(&q)));
     }},
    {"test_qorcurarray1", "mirrors 100 sub-arrays, fills them in a kernel and pulls them back",
     [] { ridizur::test_qorcurarray1(); }},

    // random numbers
    {"qorcurand_tests1", "raw, uniform float and uniform double draws after seeding, then both statistics",
     [] { ridizur::random::qorcurand_tests1(); }},
    {"qorcurand_tests1_randstat1", "statistics of 100000 randnf draws from seed 2",
     [] { ridizur::random::qorcurand_tests1_randstat1(); }, "qorcurand_tests1"},
    {"qorcurand_tests1_randstat2", "statistics of 100000 randn draws from seed 2",
     [] { ridizur::random::qorcurand_tests1_randstat2(); }, "qorcurand_tests1"},
    {"qorcurand_tests2", "the four timed fills below, in order", [] { ridizur::random::qorcurand_tests2(); }},
    {"qorcurand_tests2_1", "hbuff_randf on 4096 x 4096 floats, to ../test_scripts/randf_array.bin",
     [] { ridizur::random::qorcurand_tests2_1(); }, "qorcurand_tests2"},
    {"qorcurand_tests2_2", "dbuff_randf on 4096 x 4096 floats, to ../test_scripts/randf_array2.bin",
     [] { ridizur::random::qorcurand_tests2_2(); }, "qorcurand_tests2"},
    {"qorcurand_tests2_3", "hbuff_randint 0..9 on 4096 x 4096 ints, to ../test_scripts/randint_array.bin",
     [] { ridizur::random::qorcurand_tests2_3(); }, "qorcurand_tests2"},
    {"qorcurand_tests2_4", "dbuff_randint 0..9 on 4096 x 4096 ints, to ../test_scripts/randint_array2.bin",
     [] { ridizur::random::qorcurand_tests2_4(); }, "qorcurand_tests2"},
    {"test_dbuff_rand_dpr32", "LCG fills of 5000 x 5000 floats, to ./test_scripts/test_dbuff_rand_dpr32.bin",
     [] { ridizur::test_dbuff_rand_dpr32(); }},
    {"test_dprg32", "first seeds and moments of the 32-bit LCG", [] { ridizur::random::lcg::test_dprg32(); }},
    {"test_dprg64", "first seeds and moments of the 64-bit LCG", [] { ridizur::random::lcg::test_dprg64(); }},

    // scalar math and complex numbers
    {"test_qorcumath1", "prints the library's pi", [] { ridizur::test_qorcumath1(); }},
    {"test_cucomp128_1", "double complex sizes and arithmetic on 1+1i, 1-1i", [] { ridizur::cmp::test_cucomp128_1(); }},
    {"test_cucomp64_1", "float complex sizes and arithmetic on 1+1i, 1-1i", [] { ridizur::cmp::test_cucomp64_1(); }},

    // vectors and matrices
    {"test_cuvec2_1", "2-vector module self-check (nothing to check)", [] { ridizur::test_cuvec2_1(); }},
    {"test_cuvec2f_1", "float 2-vector module self-check (nothing to check)", [] { ridizur::test_cuvec2f_1(); }},
    {"test_cudavect_logic1", "3-vector module self-check (nothing to check)", [] { ridizur::test_cudavect_logic1(); }},
    {"test_cudavectf_logic1", "float 3-vector module self-check (nothing to check)",
     [] { ridizur::test_cudavectf_logic1(); }},

};

const routine* find_routine(const std::string& name) {
    for (const routine& r : routines)
        if (name == r.name) return &r;
    return nullptr;
}

void print_help() {
    std::printf("usage: qorcu_selfcheck [--dir DIR] [ROUTINE...]\n\n"
                "Runs the named self-check routines, or else each routine once (those marked \"run by\"\n"
                "only through the other), inside DIR/run (DIR defaults to the current folder).\n"
                "Files go to DIR/test_scripts and DIR/run/test_scripts; the status is 1 when one of them\n"
                "is not made of whole ndarray records.\n\n"
                "routines:\n");
    for (const routine& r : routines) {
        std::printf("  %-28s %s", r.name, r.what);
        if (r.part_of != nullptr) std::printf(" (run by %s)", r.part_of);
        std::printf("\n");
    }
}

// Why the file at `path` is not one or more whole ndarray records of 4-byte elements (the
// routines write float and int buffers), or "" when it is.
std::string why_not_whole(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) return "it cannot be read";
    if (size == 0) return "it holds no record";
    for (std::uintmax_t offset = 0; offset < size;) {
        const std::string cut = "it is cut short in the record at byte " + std::to_string(offset);
        std::int32_t ndims = 0;
        if (size - offset < 4 || !in.read(reinterpret_cast<char*>(&ndims), 4)) return cut;
        offset += 4;
        if (ndims <= 0) continue;  // a record without extents holds no element
        if ((size - offset) / 4 < std::uintmax_t(ndims)) return cut;
        std::vector<std::int32_t> extents(std::size_t(ndims), 0);
        if (!in.read(reinterpret_cast<char*>(extents.data()), std::streamsize(4 * extents.size()))) return cut;
        offset += 4 * extents.size();
        // The element count, formed only as far as the bytes left can hold it.
        const std::uintmax_t room = (size - offset) / 4;
        std::uintmax_t count = 1;
        if (std::any_of(extents.begin(), extents.end(), [](std::int32_t e) { return e <= 0; })) count = 0;
        for (std::size_t i = 0; count != 0 && i < extents.size(); ++i) {
            if (count > room / std::uintmax_t(extents[i])) return cut;
            count *= std::uintmax_t(extents[i]);
        }
        offset += 4 * count;
        in.seekg(std::streamoff(offset));
    }
    return "";
}

// Lists the files under `folder` written since `start`; false when one of them is not whole (a
// full disk cut it short, or the routine could not write its record).
bool report_files(const fs::path& folder, fs::file_time_type start) {
    bool whole = true;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file() || entry.last_write_time() < start) continue;
        const std::string path = fs::absolute(entry.path()).lexically_normal().string();
        const std::string problem = why_not_whole(entry.path());
        if (problem.empty()) {
            std::printf("qorcu_selfcheck: wrote %s\n", path.c_str());
        } else {
            std::fprintf(stderr, "qorcu_selfcheck: %s is not a whole ndarray file: %s\n", path.c_str(), problem.c_str());
            whole = false;
        }
    }
    return whole;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = ".";
    std::vector<const routine*> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_help();
            return 0;
        }
        if (arg == "--dir") {
            if (++i == argc) {
                std::fprintf(stderr, "qorcu_selfcheck: --dir needs a folder\n");
                return 2;
            }
            dir = argv[i];
            continue;
        }
        const routine* r = find_routine(arg);
        if (r == nullptr) {
            std::fprintf(stderr, "qorcu_selfcheck: unknown routine '%s' (see --help)\n", arg.c_str());
            return 2;
        }
        chosen.push_back(r);
    }
    if (chosen.empty())
        for (const routine& r : routines)
            if (r.part_of == nullptr) chosen.push_back(&r);

    const fs::path outer = dir / "test_scripts", run_dir = dir / "run", inner = run_dir / "test_scripts";
    std::error_code ec;
    fs::create_directories(outer, ec);
    if (!ec) fs::create_directories(inner, ec);
    if (!ec) fs::current_path(run_dir, ec);
    if (ec) {
        std::fprintf(stderr, "qorcu_selfcheck: cannot prepare %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    const auto start = fs::file_time_type::clock::now();
    for (const routine* r : chosen) {
        std::printf("== %s\n", r->name);
        std::fflush(stdout);
        r->run();
        std::fflush(stdout);
    }
    const bool outer_whole = report_files("../test_scripts", start);
    const bool inner_whole = report_files("./test_scripts", start);
    return outer_whole && inner_whole ? 0 : 1;
}
