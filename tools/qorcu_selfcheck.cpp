// qorcu_selfcheck: runs the library's self-check routines, all of them or those named.
//
// The routines write their files to the relative paths "../test_scripts/..." and
// "./test_scripts/...". So that they write nothing outside the folder the user names, the runner
// works inside <dir>/run, where "../test_scripts" is <dir>/test_scripts and "./test_scripts" is
// <dir>/run/test_scripts, and creates both folders first.
#include <qorculib3/qorculib3.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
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
                "Files go to DIR/test_scripts and DIR/run/test_scripts.\n\n"
                "routines:\n");
    for (const routine& r : routines) {
        std::printf("  %-28s %s", r.name, r.what);
        if (r.part_of != nullptr) std::printf(" (run by %s)", r.part_of);
        std::printf("\n");
    }
}

// Lists the files under `folder` written since `start`.
void report_files(const fs::path& folder, fs::file_time_type start) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.last_write_time() >= start)
            std::printf("qorcu_selfcheck: wrote %s\n", fs::absolute(entry.path()).lexically_normal().c_str());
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
    report_files("../test_scripts", start);
    report_files("./test_scripts", start);
    return 0;
}
