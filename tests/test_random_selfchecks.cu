// The random self-checks: their printed samples and statistics, the records they write (run in a
// temporary folder laid out as the runner lays it out) and their messages when a file cannot be
// opened.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_test_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace ridizur::random;
using qorcu_test::capture_stdout;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

struct keep_global_randstate {
    xoroshiro::xs64ss_state saved = global_randstate;
    ~keep_global_randstate() { global_randstate = saved; }
};

// A fresh folder DIR with DIR/test_scripts and DIR/run/test_scripts, the routines run in DIR/run;
// removed afterwards with everything the routines wrote.
class SelfCheckFolder : public qorcu_test::no_leak_test {
protected:
    void SetUp() override {
        no_leak_test::SetUp();
        std::string pattern = (fs::temp_directory_path() / "qorcu_selfcheck_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        previous_ = fs::current_path();
        fs::create_directories(dir_ / "run");
        fs::current_path(dir_ / "run");
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
        no_leak_test::TearDown();
    }
    void make_output_folders() {
        fs::create_directories(dir_ / "test_scripts");
        fs::create_directories(dir_ / "run" / "test_scripts");
    }
    fs::path dir_, previous_;
};

// The records of an ndarray file of 2-dimensional records: their shapes and elements.
template <class T>
struct record {
    int ndims = 0, rows = 0, cols = 0;
    std::vector<T> data;
};
template <class T>
std::vector<record<T>> read_records(const fs::path& path) {
    std::vector<record<T>> out;
    std::ifstream in(path, std::ios::binary);
    for (record<T> r; in.read(reinterpret_cast<char*>(&r.ndims), 4);) {
        EXPECT_EQ(r.ndims, 2);
        in.read(reinterpret_cast<char*>(&r.rows), 4);
        in.read(reinterpret_cast<char*>(&r.cols), 4);
        r.data.resize(std::size_t(r.rows) * std::size_t(r.cols));
        in.read(reinterpret_cast<char*>(r.data.data()), std::streamsize(sizeof(T) * r.data.size()));
        EXPECT_TRUE(in.good()) << path << " is truncated";
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

TEST(RandomSelfChecks, BasicTestPrintsTheSeededSamples) {
    keep_global_randstate keep;
    const std::vector<std::string> lines = lines_of(capture_stdout([] { qorcurand_tests1(); }));
    ASSERT_EQ(lines.size(), 50u);  // 34 lines of samples, then 8 of each statistics routine
    EXPECT_EQ(lines[0], "Random number generator basic function test:");
    EXPECT_EQ(lines[1], "from seed 1...");
    EXPECT_EQ(lines[2], "randui32[0] = 3308818989");
    EXPECT_EQ(lines[3], "randui32[1] = 2919225448");
    EXPECT_EQ(lines[4], "randui32[2] = 1885241192");
    EXPECT_EQ(lines[12], "from seed 1...");
    EXPECT_EQ(lines[13], "randf[0] = 0.770");
    EXPECT_EQ(lines[14], "randf[1] = 0.680");
    EXPECT_EQ(lines[15], "randf[2] = 0.439");
    EXPECT_EQ(lines[23], "from seed 0...");
    EXPECT_EQ(lines[24], "randf[0] = 0.995");
    EXPECT_EQ(lines[25], "randf[1] = 0.218");
    EXPECT_EQ(lines[26], "randf[2] = 0.501");
    // The ten floats are the ten words converted by randf.
    for (int j = 0; j < 10; ++j) {
        const unsigned long word = std::stoul(lines[std::size_t(2 + j)].substr(lines[std::size_t(2 + j)].find('=') + 2));
        char expected[64];
        std::snprintf(expected, sizeof expected, "randf[%d] = %1.3f", j, double(float(std::uint32_t(word)) * 0x1p-32f));
        EXPECT_EQ(lines[std::size_t(13 + j)], expected);
        EXPECT_EQ(lines[std::size_t(2 + j)].rfind("randui32[" + std::to_string(j) + "] = ", 0), 0u);
    }
    // Then both statistics routines, each from seed 2.
    EXPECT_EQ(lines[34], "from seed 2...");
    EXPECT_EQ(lines[35], "Statistics for randnf() N=100000");
}

TEST(RandomSelfChecks, StatisticsAreFormattedAndRepeatable) {
    keep_global_randstate keep;
    const char* labels[] = {"min", "max", "mean", "stdev", "mindelta", "maxdelta"};
    for (const auto& [routine, name] : {std::pair<void (*)(), std::string>{qorcurand_tests1_randstat1, "randnf"},
                                        {qorcurand_tests1_randstat2, "randn"}}) {
        const std::string first = capture_stdout(routine);
        global_randstate = xoroshiro::xs64ss_state(1234u);  // reseeded by the routine itself
        EXPECT_EQ(capture_stdout(routine), first) << name;
        const std::vector<std::string> lines = lines_of(first);
        ASSERT_EQ(lines.size(), 8u) << first;
        EXPECT_EQ(lines[0], "from seed 2...");
        EXPECT_EQ(lines[1], "Statistics for " + name + "() N=100000");
        double values[6];
        for (int k = 0; k < 6; ++k) {
            const std::string prefix = std::string("\t") + labels[k] + ": ";
            ASSERT_EQ(lines[std::size_t(2 + k)].rfind(prefix, 0), 0u) << lines[std::size_t(2 + k)];
            values[k] = std::stod(lines[std::size_t(2 + k)].substr(prefix.size()));
        }
        EXPECT_LT(values[0], -3.5);
        EXPECT_GT(values[1], 3.5);
        EXPECT_LT(std::fabs(values[2]), 0.02);
        EXPECT_NEAR(values[3], 1.0, 0.02);
        EXPECT_LT(values[4], 1e-3);
        EXPECT_GT(values[5], 4.0);
    }
    // The float routine prints 3 significant digits, the double one 6.
    EXPECT_NE(capture_stdout(qorcurand_tests1_randstat1).find("\tstdev: 0.999\n"), std::string::npos);
    EXPECT_NE(capture_stdout(qorcurand_tests1_randstat2).find("\tstdev: 0.999117\n"), std::string::npos);
}

TEST_F(SelfCheckFolder, TimedFillsWriteTheirRecords) {
    keep_global_randstate keep;
    make_output_folders();
    std::string out = capture_stdout([] { qorcurand_tests2(); });
    const char* timings[] = {"hbuff_randf", "dbuff_randf", "hbuff_randint", "dbuff_randint"};
    const std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), 4u) << out;
    for (int k = 0; k < 4; ++k) {
        const std::string prefix = std::string(timings[k]) + " execution time: ";
        EXPECT_EQ(lines[std::size_t(k)].rfind(prefix, 0), 0u) << lines[std::size_t(k)];
        EXPECT_EQ(lines[std::size_t(k)].substr(lines[std::size_t(k)].size() - 5), " msec");
    }
    const fs::path folder = dir_ / "test_scripts";
    std::vector<std::vector<float>> floats;
    for (const char* name : {"randf_array.bin", "randf_array2.bin"}) {
        EXPECT_EQ(fs::file_size(folder / name), 4u + 8u + 4u * 16777216u) << name;
        auto records = read_records<float>(folder / name);
        ASSERT_EQ(records.size(), 1u) << name;
        EXPECT_EQ(records[0].rows, 4096);
        EXPECT_EQ(records[0].cols, 4096);
        double sum = 0.0;
        for (const float v : records[0].data) {
            ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << name << ": " << v;
            sum += v;
        }
        EXPECT_NEAR(sum / 16777216.0, 0.5, 1e-3) << name;
        floats.push_back(std::move(records[0].data));
    }
    EXPECT_NE(floats[0], floats[1]);
    for (const char* name : {"randint_array.bin", "randint_array2.bin"}) {
        auto records = read_records<int>(folder / name);
        ASSERT_EQ(records.size(), 1u) << name;
        EXPECT_EQ(records[0].rows, 4096);
        std::vector<long> counts(10, 0);
        for (const int v : records[0].data) {
            ASSERT_TRUE(v >= 0 && v <= 9) << name << ": " << v;
            ++counts[std::size_t(v)];
        }
        for (const long c : counts) EXPECT_NEAR(double(c) / 16777216.0, 0.1, 1e-3) << name;
    }
    // global_randstate is not reseeded in between, so a second run writes other values.
    capture_stdout([] { qorcurand_tests2_1(); });
    EXPECT_NE(read_records<float>(folder / "randf_array.bin")[0].data, floats[0]);
}

TEST_F(SelfCheckFolder, LcgSelfCheckWritesAUniformAndANormalRecord) {
    make_output_folders();
    const xoroshiro::xs64ss_state before = global_randstate;
    const std::vector<std::string> lines = lines_of(capture_stdout([] { ridizur::test_dbuff_rand_dpr32(); }));
    EXPECT_TRUE(before.s[0] == global_randstate.s[0] && before.s[1] == global_randstate.s[1]);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Tests of dbuff_rand_dpr32...");
    EXPECT_EQ(lines[1].rfind("dbuff_rand_dpr32 exec time: ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("copy (5000,5000) to host time: ", 0), 0u);
    EXPECT_EQ(lines[3].rfind("dbuff_rand_dpr32n exec time: ", 0), 0u);
    EXPECT_EQ(lines[4].rfind("copy (5000,5000) to host time: ", 0), 0u);
    const auto records = read_records<float>(dir_ / "run" / "test_scripts" / "test_dbuff_rand_dpr32.bin");
    ASSERT_EQ(records.size(), 2u);
    // The first record continues from seed 15 with 256 x 512 threads, element 0 from thread 0.
    EXPECT_EQ(qorcu_test::bits(records[0].data[0]), qorcu_test::bits([] {
                  int s = 402193;
                  return ridizur::random::lcg::dpr32_randf(&s);
              }()));
    double sum = 0.0, sumsq = 0.0;
    for (const auto& r : records) EXPECT_TRUE(r.rows == 5000 && r.cols == 5000);
    for (const float v : records[0].data) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
    for (const float v : records[1].data) {
        sum += v;
        sumsq += double(v) * v;
    }
    EXPECT_NEAR(sum / 25e6, 0.0, 2e-3);
    EXPECT_NEAR(sumsq / 25e6, 1.0, 2e-3);
}

TEST_F(SelfCheckFolder, FilesThatCannotBeOpenedAreReported) {
    keep_global_randstate keep;
    // No test_scripts folders: every file fails to open; the fills still run and are timed.
    const struct {
        void (*routine)();
        const char* path;
    } table[] = {{qorcurand_tests2_1, "../test_scripts/randf_array.bin"},
                 {qorcurand_tests2_2, "../test_scripts/randf_array2.bin"},
                 {qorcurand_tests2_3, "../test_scripts/randint_array.bin"},
                 {qorcurand_tests2_4, "../test_scripts/randint_array2.bin"}};
    for (const auto& row : table) {
        const std::vector<std::string> lines = lines_of(capture_stdout(row.routine));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(lines[0].find(" execution time: "), std::string::npos);
        EXPECT_EQ(lines[1], "fwrite_ndarray: fp=NULL");
        EXPECT_EQ(lines[2], std::string("qorcurand_tests2_1 error: could not write ") + row.path);  // and no newline
    }
    EXPECT_EQ(capture_stdout([] { ridizur::test_dbuff_rand_dpr32(); }),
              "Tests of dbuff_rand_dpr32...\nError: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
    EXPECT_FALSE(fs::exists(dir_ / "test_scripts"));
}
