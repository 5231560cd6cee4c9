// The random self-checks: their printed samples and statistics, the records they write (run in a
// temporary folder laid out as the runner lays it out) and their messages when a file cannot be
// opened.
#include <qorculib3/qorculib3.hpp>

#include "qorcu_random_test_support.hpp"
#include "qorcu_test_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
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

enum class match { whole_line, start };

// Expects, for each row {k, text} of a table, line k to be text, or to start with it.
void expect_lines(const std::vector<std::string>& lines,
                  std::initializer_list<std::pair<std::size_t, std::string>> table, match how = match::whole_line) {
    for (const auto& [k, text] : table) {
        ASSERT_LT(k, lines.size()) << text;
        const std::string& line = lines[k];
        EXPECT_EQ(how == match::start ? line.substr(0, text.size()) : line, text) << "line " << k << ": " << line;
    }
}

// The routines run in a temporary folder laid out as the self-check runner lays it out.
class SelfCheckFolder : public qorcu_test::device_test {
protected:
    const qorcu_test::selfcheck_folder folder_;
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
    for (record<T> r; in.read(reinterpret_cast<char*>(&r.ndims), 4); r = record<T>{}) {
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
    const qorcu_test::keep_global_randstate keep;
    const std::vector<std::string> lines = lines_of(capture_stdout([] { qorcurand_tests1(); }));
    ASSERT_EQ(lines.size(), 50u);  // 34 lines of samples, then 8 of each statistics routine
    expect_lines(lines, {{0, "Random number generator basic function test:"},
                         {1, "from seed 1..."},
                         {2, "randui32[0] = 3308818989"},
                         {3, "randui32[1] = 2919225448"},
                         {4, "randui32[2] = 1885241192"},
                         {12, "from seed 1..."},
                         {13, "randf[0] = 0.770"},
                         {14, "randf[1] = 0.680"},
                         {15, "randf[2] = 0.439"},
                         {23, "from seed 0..."},
                         {24, "randf[0] = 0.995"},
                         {25, "randf[1] = 0.218"},
                         {26, "randf[2] = 0.501"},
                         // then both statistics routines, each from seed 2
                         {34, "from seed 2..."},
                         {35, "Statistics for randnf() N=100000"}});
    // The ten floats are the ten words converted by randf.
    for (std::size_t j = 0; j < 10; ++j) {
        const unsigned long word = std::stoul(lines[2 + j].substr(lines[2 + j].find('=') + 2));
        char expected[64];
        std::snprintf(expected, sizeof expected, "randf[%zu] = %1.3f", j,
                      double(float(std::uint32_t(word)) * 0x1p-32f));
        EXPECT_EQ(lines[13 + j], expected);
        EXPECT_EQ(lines[2 + j].rfind("randui32[" + std::to_string(j) + "] = ", 0), 0u);
    }
}

TEST(RandomSelfChecks, StatisticsAreFormattedAndRepeatable) {
    const qorcu_test::keep_global_randstate keep;
    const char* labels[] = {"min", "max", "mean", "stdev", "mindelta", "maxdelta"};
    for (const auto& [routine, name] : {std::pair<void (*)(), std::string>{qorcurand_tests1_randstat1, "randnf"},
                                        {qorcurand_tests1_randstat2, "randn"}}) {
        const std::string first = capture_stdout(routine);
        global_randstate = xoroshiro::xs64ss_state(1234u);  // reseeded by the routine itself
        EXPECT_EQ(capture_stdout(routine), first) << name;
        const std::vector<std::string> lines = lines_of(first);
        ASSERT_EQ(lines.size(), 8u) << first;
        expect_lines(lines, {{0, "from seed 2..."}, {1, "Statistics for " + name + "() N=100000"}});
        double values[6];
        for (std::size_t k = 0; k < 6; ++k) {
            const std::string prefix = std::string("\t") + labels[k] + ": ";
            ASSERT_EQ(lines[2 + k].rfind(prefix, 0), 0u) << lines[2 + k];
            values[k] = std::stod(lines[2 + k].substr(prefix.size()));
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
    const qorcu_test::keep_global_randstate keep;
    folder_.make_output_folders();
    std::string out = capture_stdout([] { qorcurand_tests2(); });
    const char* timings[] = {"hbuff_randf", "dbuff_randf", "hbuff_randint", "dbuff_randint"};
    const std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), 4u) << out;
    for (int k = 0; k < 4; ++k) {
        const std::string prefix = std::string(timings[k]) + " execution time: ";
        EXPECT_EQ(lines[std::size_t(k)].rfind(prefix, 0), 0u) << lines[std::size_t(k)];
        EXPECT_EQ(lines[std::size_t(k)].substr(lines[std::size_t(k)].size() - 5), " msec");
    }
    const fs::path folder = folder_.root() / "test_scripts";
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
    folder_.make_output_folders();
    const xoroshiro::xs64ss_state before = global_randstate;
    const std::vector<std::string> lines = lines_of(capture_stdout([] { ridizur::test_dbuff_rand_dpr32(); }));
    EXPECT_TRUE(qorcu_test::same_state(before, global_randstate));
    ASSERT_EQ(lines.size(), 5u);
    expect_lines(lines, {{0, "Tests of dbuff_rand_dpr32..."}});
    expect_lines(lines,
                 {{1, "dbuff_rand_dpr32 exec time: "},
                  {2, "copy (5000,5000) to host time: "},
                  {3, "dbuff_rand_dpr32n exec time: "},
                  {4, "copy (5000,5000) to host time: "}},
                 match::start);
    const auto records = read_records<float>(folder_.root() / "run" / "test_scripts" / "test_dbuff_rand_dpr32.bin");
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
    const qorcu_test::keep_global_randstate keep;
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
        expect_lines(lines,
                     {{1, "fwrite_ndarray: fp=NULL"},
                      {2, std::string("qorcurand_tests2_1 error: could not write ") + row.path}});  // and no newline
    }
    EXPECT_EQ(
        capture_stdout([] { ridizur::test_dbuff_rand_dpr32(); }),
        "Tests of dbuff_rand_dpr32...\nError: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
    EXPECT_FALSE(fs::exists(folder_.root() / "test_scripts"));
}

TEST(SelfCheckRunner, AFileCutShortByAFullDiskIsReportedAndFailsTheRun) {
    // A file size limit stands in for a full disk: writes beyond it fail (with SIGXFSZ ignored).
    const struct {
        const char* limit;
        int status;
        const char* printed;
    } table[] = {
        {"", 0, "qorcu_selfcheck: wrote "},
        {"trap '' XFSZ; ulimit -f 64; ", 1, "randf_array.bin is not a whole ndarray file: it is cut short"},
    };
    for (const auto& row : table) {
        const qorcu_test::program_run run = qorcu_test::run_in_empty_folder(
            std::string(row.limit) + "'" + QORCU_SELFCHECK_PATH + "' qorcurand_tests2_1 2>&1");
        EXPECT_EQ(run.status, row.status) << run.output;
        EXPECT_NE(run.output.find(row.printed), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("could not write") == std::string::npos, row.status == 0) << run.output;
    }
}
