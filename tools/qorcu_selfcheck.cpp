// qorcu_selfcheck: runs the library's self-check routines, all of them or those named.
//
// The routines write their files to the relative paths "../test_scripts/..." and
// "./test_scripts/...". So that they write nothing outside the folder the user names, the runner
// works inside <dir>/run, where "../test_scripts" is <dir>/test_scripts and "./test_scripts" is
// <dir>/run/test_scripts, and creates both folders first. Afterwards it reads back every file they
// wrote and exits with status 1 when one of them is not made of whole records (a full disk, a
// record the routine could not write). Each routine's output is shown as it comes and also kept;
// at the end the runner says for each routine whether it printed what it must (exact texts and
// values, statistics within bounds) and exits with status 1 when one did not.
#include "selfcheck_verdict.hpp"

#include <qorculib3/qorculib3.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using lines = std::vector<std::string>;

// The parts in order, as one list of lines.
lines joined(std::initializer_list<lines> parts) {
    lines all;
    for (const lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What the routines print. Texts and values that the library fixes (the generators' outputs from
// their seeds, sizes, the complex arithmetic) are matched exactly; timings must be numbers >= 0;
// statistics must lie within bounds that a sound generator meets with all but a negligible
// chance, so that the verdict judges the generator rather than its last digits. In "{lo,hi}",
// lo and hi are the bounds (see selfcheck_verdict.hpp).

// 100000 standard normals (and the 100001 differences of 100002 consecutive draws). Mean: five
// standard errors, 5 / sqrt(1e5); stdev: five of sqrt(1 / 2e5). max below 3.5 has the chance
// (1 - 2.3e-4)^1e5 = e^-23, above 6 at most 1e5 * 1e-9 = 1e-4 (the library's normals never pass
// 6.67); likewise min. Consecutive differences are N(0, 2), whose |d| has density 0.56 at 0:
// mindelta above 2e-4 has the chance e^(-1e5 * 0.56 * 2e-4) = 1e-5; maxdelta below 5 happens only
// if all 50000 disjoint pairs stay below it, (1 - 4e-4)^5e4 = e^-20, above 8.6 at most 1e-4.
lines normal_statistics(const std::string& name) {
    return {"from seed 2...",           "Statistics for " + name + " N=100000",
            "\tmin: {-6,-3.5}",         "\tmax: {3.5,6}",
            "\tmean: {-0.0158,0.0158}", "\tstdev: {0.9888,1.0112}",
            "\tmindelta: {0,2e-4}",     "\tmaxdelta: {5,8.6}"};
}

lines timing(const std::string& fill) { return {fill + " execution time: {0,inf} msec"}; }

// Mean and stdev of N draws of uniforms on [0, 1] (sd 0.2887) and of standard normals, within five
// standard errors: 0.2887 / sqrt(N) and sqrt((1/80 - 1/144) / (4 N / 12)) for uniforms, 1 / sqrt(N)
// and 1 / sqrt(2 N) for normals. N is the 1e6 draws for dpr32 (period 2^29) and dpr64's period of
// 98304 steps, since its 1e6 draws repeat one cycle.
const std::string dpr32_randf =
    "\tdpr32_randf (expect 0.5000, 0.2887): mean {0.4985,0.5015} stdev {0.2880,0.2894} (N=1000000)";
const std::string dpr32_randnf =
    "\tdpr32_randnf (expect 0.0000, 1.0000): mean {-0.005,0.005} stdev {0.9965,1.0035} (N=1000000)";
const std::string dpr64_moments = " (expect 0.5000, 0.2887): mean {0.4954,0.5046} stdev {0.2866,0.2908} (N=1000000)";

const lines complex_arithmetic = {"a=1.0000 + 1.0000i",
                                  "b=1.0000 + -1.0000i",
                                  "c=a+b: c=2.0000 + 0.0000i",
                                  "c=a-b: c=0.0000 + 2.0000i",
                                  "c=a*b: c=2.0000 + 0.0000i",
                                  "c=a/b: c=0.0000 + 1.0000i",
                                  "abs(a)=1.4142",
                                  "arg(a)=0.2500 pi"};

const lines tests1_draws = {"Random number generator basic function test:",
                            "from seed 1...",
                            "randui32[0] = 3308818989",
                            "randui32[1] = 2919225448",
                            "randui32[2] = 1885241192",
                            "randui32[3] = 3139914966",
                            "randui32[4] = 3594440599",
                            "randui32[5] = 2067271137",
                            "randui32[6] = 763742545",
                            "randui32[7] = 1994272829",
                            "randui32[8] = 276568264",
                            "randui32[9] = 444967413",
                            "from seed 1...",
                            "randf[0] = 0.770",
                            "randf[1] = 0.680",
                            "randf[2] = 0.439",
                            "randf[3] = 0.731",
                            "randf[4] = 0.837",
                            "randf[5] = 0.481",
                            "randf[6] = 0.178",
                            "randf[7] = 0.464",
                            "randf[8] = 0.064",
                            "randf[9] = 0.104",
                            "from seed 0...",
                            "randf[0] = 0.995",
                            "randf[1] = 0.218",
                            "randf[2] = 0.501",
                            "randf[3] = 0.495",
                            "randf[4] = 0.515",
                            "randf[5] = 0.591",
                            "randf[6] = 0.373",
                            "randf[7] = 0.031",
                            "randf[8] = 0.031",
                            "randf[9] = 0.546"};

struct routine {
    const char* name;
    const char* what;
    void (*run)();
    lines prints;                   // what it must print, one pattern per line
    const char* part_of = nullptr;  // the routine that runs this one too; then not run on its own by default
};

// The self-check routines, in the order they run by default, with what each must print.
const std::vector<routine> routines = {
    // arrays and device buffers
    {"test_cuarray",
     "sums [0, 1, ..., 99] through a device copy of a cuarray",
     [] { ridizur::test_cuarray(); },
     {"q1.length=100", "error: res=1", "sum of array: 4950"}},
    {"test_cuarray_sum",
     "sums [1.5, 2.5] through a device copy of a cuarray",
     [] {
         ridizur::cuarray<float> q;
         q.resize(2);
         q.data[0] = 1.5f;
         q.data[1] = 2.5f;
         std::printf("sum of array: %1.6g\n", double(ridizur::test_cuarray_sum(&q)));
     },
     {"error: res=1", "sum of array: 4"}},
    {"test_qorcurarray1",
     "mirrors 100 sub-arrays, fills them in a kernel and pulls them back",
     [] { ridizur::test_qorcurarray1(); },
     {"test_qorcurarray1:", "array[0], size 5", "array[1], size 5", "array[2], size 5", "array[3], size 5",
      "array[4], size 5", "array[0], size 0", "array[1], size 1", "array[2], size 2", "array[3], size 3",
      "array[4], size 4"}},

    // random numbers
    {"qorcurand_tests1", "raw, uniform float and uniform double draws after seeding, then both statistics",
     [] { ridizur::random::qorcurand_tests1(); },
     joined({tests1_draws, normal_statistics("randnf()"), normal_statistics("randn()")})},
    {"qorcurand_tests1_randstat1", "statistics of 100000 randnf draws from seed 2",
     [] { ridizur::random::qorcurand_tests1_randstat1(); }, normal_statistics("randnf()"), "qorcurand_tests1"},
    {"qorcurand_tests1_randstat2", "statistics of 100000 randn draws from seed 2",
     [] { ridizur::random::qorcurand_tests1_randstat2(); }, normal_statistics("randn()"), "qorcurand_tests1"},
    {"qorcurand_tests2", "the four timed fills below, in order", [] { ridizur::random::qorcurand_tests2(); },
     joined({timing("hbuff_randf"), timing("dbuff_randf"), timing("hbuff_randint"), timing("dbuff_randint")})},
    {"qorcurand_tests2_1", "hbuff_randf on 4096 x 4096 floats, to ../test_scripts/randf_array.bin",
     [] { ridizur::random::qorcurand_tests2_1(); }, timing("hbuff_randf"), "qorcurand_tests2"},
    {"qorcurand_tests2_2", "dbuff_randf on 4096 x 4096 floats, to ../test_scripts/randf_array2.bin",
     [] { ridizur::random::qorcurand_tests2_2(); }, timing("dbuff_randf"), "qorcurand_tests2"},
    {"qorcurand_tests2_3", "hbuff_randint 0..9 on 4096 x 4096 ints, to ../test_scripts/randint_array.bin",
     [] { ridizur::random::qorcurand_tests2_3(); }, timing("hbuff_randint"), "qorcurand_tests2"},
    {"qorcurand_tests2_4", "dbuff_randint 0..9 on 4096 x 4096 ints, to ../test_scripts/randint_array2.bin",
     [] { ridizur::random::qorcurand_tests2_4(); }, timing("dbuff_randint"), "qorcurand_tests2"},
    {"test_dbuff_rand_dpr32",
     "LCG fills of 5000 x 5000 floats, to ./test_scripts/test_dbuff_rand_dpr32.bin",
     [] { ridizur::test_dbuff_rand_dpr32(); },
     {"Tests of dbuff_rand_dpr32...", "dbuff_rand_dpr32 exec time: {0,inf} msec",
      "copy (5000,5000) to host time: {0,inf} msec", "dbuff_rand_dpr32n exec time: {0,inf} msec",
      "copy (5000,5000) to host time: {0,inf} msec"}},
    {"test_dprg32",
     "first seeds and moments of the 32-bit LCG",
     [] { ridizur::random::lcg::test_dprg32(); },
     {"dpr32 generator from seed 1...", "\tseed[0] = 25138", "\tseed[1] = 95022995", "\tseed[2] = 54337828",
      "\tseed[3] = 90382309", "\tseed[4] = 439272662", dpr32_randf, dpr32_randnf}},
    {"test_dprg64",
     "first seeds and moments of the 64-bit LCG",
     [] { ridizur::random::lcg::test_dprg64(); },
     {"dpr64 generator from seed 0...", "\tseed[0] = 1", "\tseed[1] = 1201634", "\tseed[2] = 814057203",
      "\tseed[3] = 2017707070", "\tseed[4] = 1879451", "\tdpr64_randd" + dpr64_moments,
      "\tdpr64_randf" + dpr64_moments}},

    // scalar math and complex numbers
    {"test_qorcumath1", "prints the library's pi", [] { ridizur::test_qorcumath1(); }, {"pi = 3.1415926535897936"}},
    {"test_cucomp128_1", "double complex sizes and arithmetic on 1+1i, 1-1i", [] { ridizur::cmp::test_cucomp128_1(); },
     joined(
         {{"sizeof float=32", "sizeof double=64", "sizeof complex=128", "sizeof cucomp128=128"}, complex_arithmetic})},
    {"test_cucomp64_1", "float complex sizes and arithmetic on 1+1i, 1-1i", [] { ridizur::cmp::test_cucomp64_1(); },
     joined({{"sizeof float=32", "sizeof double=64", "sizeof complex64=64"}, complex_arithmetic})},

    // vectors and matrices
    {"test_cuvec2_1", "2-vector module self-check (nothing to check)", [] { ridizur::test_cuvec2_1(); }, {}},
    {"test_cuvec2f_1", "float 2-vector module self-check (nothing to check)", [] { ridizur::test_cuvec2f_1(); }, {}},
    {"test_cudavect_logic1",
     "3-vector module self-check (nothing to check)",
     [] { ridizur::test_cudavect_logic1(); },
     {}},
    {"test_cudavectf_logic1",
     "float 3-vector module self-check (nothing to check)",
     [] { ridizur::test_cudavectf_logic1(); },
     {}},
};

const routine* find_routine(const std::string& name) {
    for (const routine& r : routines)
        if (name == r.name) return &r;
    return nullptr;
}

void print_help() {
    std::printf(
        "usage: qorcu_selfcheck [--dir DIR | --dir=DIR] [ROUTINE...]\n\n"
        "Runs the named self-check routines, or else each routine once (those marked \"run by\"\n"
        "only through the other), inside DIR/run (DIR defaults to the current folder).\n"
        "Files go to DIR/test_scripts and DIR/run/test_scripts. It ends with a verdict: per\n"
        "routine whether it printed what it must, with the first line that differs. The status\n"
        "is 1 when a routine differs or a file is not made of whole ndarray records.\n\n"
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
        std::string cut = "it is cut short in the record at byte " + std::to_string(offset);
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
            std::fprintf(stderr, "qorcu_selfcheck: %s is not a whole ndarray file: %s\n", path.c_str(),
                         problem.c_str());
            whole = false;
        }
    }
    return whole;
}

void write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd, data, n);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // the terminal is gone; what was printed is still judged
        data += written;
        n -= std::size_t(written);
    }
}

// Runs `run` with standard output going into a pipe, whose bytes a reader thread passes on to
// the real standard output as they come, so that the user sees them as before, and keeps them.
// A pipe and not a temporary file: a routine that crashes has shown what it printed.
std::string printed_by(void (*run)()) {
    std::fflush(stdout);
    int pipe_ends[2];
    const int real_stdout = ::dup(STDOUT_FILENO);
    if (real_stdout < 0 || ::pipe(pipe_ends) != 0 || ::dup2(pipe_ends[1], STDOUT_FILENO) < 0) {
        std::perror("qorcu_selfcheck: cannot capture standard output");
        std::exit(1);
    }
    ::close(pipe_ends[1]);
    std::string printed;
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(pipe_ends[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            printed.append(buf, std::size_t(n));
            write_all(real_stdout, buf, std::size_t(n));
        }
    });
    run();
    std::fflush(stdout);
    ::dup2(real_stdout, STDOUT_FILENO);  // closes the pipe's last write end: the reader sees its end
    reader.join();
    ::close(pipe_ends[0]);
    ::close(real_stdout);
    return printed;
}

struct outcome {
    const routine* r;
    std::string difference;  // "" when it printed what it must
};

// One line per routine, then the summary; true when every routine printed what it must.
bool print_verdict(const std::vector<outcome>& outcomes, bool files_whole) {
    std::printf("== verdict\n");
    std::size_t differ = 0;
    for (const outcome& o : outcomes) {
        if (o.difference.empty()) {
            std::printf("%-28s as expected\n", o.r->name);
        } else {
            std::printf("%-28s differs at %s\n", o.r->name, o.difference.c_str());
            ++differ;
        }
    }
    if (differ == 0)
        std::printf("qorcu_selfcheck: all %zu routines as expected", outcomes.size());
    else
        std::printf("qorcu_selfcheck: %zu of %zu routines differ from what they must print", differ, outcomes.size());
    std::printf("%s\n", files_whole ? "" : "; a file is not whole (see above)");
    return differ == 0;
}

// What follows "--dir" (as "--dir=DIR" or "--dir DIR"), advancing i past it; null when missing.
const char* dir_argument(int argc, char** argv, int& i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--dir=", 6) == 0) return arg[6] != '\0' ? arg + 6 : nullptr;
    return ++i < argc ? argv[i] : nullptr;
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
        if (arg == "--dir" || arg.rfind("--dir=", 0) == 0) {
            const char* folder = dir_argument(argc, argv, i);
            if (folder == nullptr) {
                std::fprintf(stderr, "qorcu_selfcheck: --dir needs a folder\n");
                return 2;
            }
            dir = folder;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "qorcu_selfcheck: unknown option '%s' (see --help)\n", arg.c_str());
            return 2;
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
    std::vector<outcome> outcomes;
    for (const routine* r : chosen) {
        std::printf("== %s\n", r->name);
        const std::string printed = printed_by(r->run);
        if (!printed.empty() && printed.back() != '\n') std::printf("\n");  // the next line starts on its own
        outcomes.push_back({r, qorcu_selfcheck::first_difference(r->prints, printed)});
    }
    const bool outer_whole = report_files("../test_scripts", start);
    const bool inner_whole = report_files("./test_scripts", start);
    std::fflush(stderr);
    const bool as_expected = print_verdict(outcomes, outer_whole && inner_whole);
    return as_expected && outer_whole && inner_whole ? 0 : 1;
}
