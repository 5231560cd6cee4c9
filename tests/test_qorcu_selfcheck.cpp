// The self-check runner: its line matcher, its verdict on the routines' output, its options.
#include "qorcu_test_support.hpp"
#include "selfcheck_verdict.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using qorcu_selfcheck::first_difference;
using qorcu_selfcheck::line_matches;

// In a pattern, {low,high} stands for one number within closed bounds, and all text outside the
// braces must agree character for character. Against {-0.0158,0.0158} the number 0.0158 passes and
// 0.0159 fails. An absent number, nan and a number after an extra blank fail too, while an upper
// bound of inf sets no limit.
TEST(SelfCheckVerdict, LinesMatchTheirTextExactlyAndTheirNumbersWithinBounds) {
    const struct {
        const char* pattern;
        const char* line;
        bool matches;
    } table[] = {
        {"sum of array: 4950", "sum of array: 4950", true},
        {"sum of array: 4950", "sum of array: 4949", false},
        {"sum of array: 4950", "sum of array: 4950 ", false},  // trailing text
        {"sum of array: 4950", "sum of array: 495", false},    // cut short
        {"\tmean: {-0.0158,0.0158}", "\tmean: 0.00774", true},
        {"\tmean: {-0.0158,0.0158}", "\tmean: -0.0158", true},  // bounds included
        {"\tmean: {-0.0158,0.0158}", "\tmean: 0.0158", true},
        {"\tmean: {-0.0158,0.0158}", "\tmean: 0.0159", false},
        {"\tmean: {-0.0158,0.0158}", "\tmean: -0.02", false},
        {"\tmean: {-0.0158,0.0158}", "\tmean: nan", false},
        {"\tmean: {-0.0158,0.0158}", "\tmean: ", false},
        {"\tmean: {-0.0158,0.0158}", "\tmean:  0.001", false},  // a blank more
        {"\tmean: {-0.0158,0.0158}", "mean: 0.001", false},     // the tab missing
        {"\tmindelta: {0,2e-4}", "\tmindelta: 6.47115e-06", true},
        {"t: {0,inf} msec", "t: 123456.789 msec", true},
        {"t: {0,inf} msec", "t: -0.001 msec", false},
        {"t: {0,inf} msec", "t: 1.0 ms", false},
        {"mean {0.4985,0.5015} stdev {0.2880,0.2894} (N=9)", "mean 0.5002 stdev 0.2889 (N=9)", true},
        {"mean {0.4985,0.5015} stdev {0.2880,0.2894} (N=9)", "mean 0.5002 stdev 0.2899 (N=9)", false},
    };
    for (const auto& row : table)
        EXPECT_EQ(line_matches(row.pattern, row.line), row.matches)
            << '"' << row.pattern << "\" against \"" << row.line << '"';
}

TEST(SelfCheckVerdict, TheFirstDifferenceNamesItsLineAndBothSides) {
    const std::vector<std::string> expected = {"from seed 2...", "\tmean: {-0.0158,0.0158}"};
    const struct {
        const char* printed;
        // In the message a tab appears as a visible \t and a {low,high} field as "<number in [low,
        // high]>", hence the doubled backslashes here.
        const char* difference;
    } table[] = {
        {"from seed 2...\n\tmean: 0.001\n", ""},
        {"from seed 2...\n\tmean: 0.001", ""},  // a last line without its newline
        {"from seed 2...\n\tmean: 0.5\n",
         "line 2: expected \"\\tmean: <number in [-0.0158, 0.0158]>\", printed \"\\tmean: 0.5\""},
        {"from seed 3...\n\tmean: 0.5\n", "line 1: expected \"from seed 2...\", printed \"from seed 3...\""},
        {"from seed 2...\n", "line 2: expected \"\\tmean: <number in [-0.0158, 0.0158]>\", printed nothing more"},
        {"from seed 2...\n\tmean: 0\nerror\n", "line 3: expected no more lines, printed \"error\""},
    };
    for (const auto& row : table) EXPECT_EQ(first_difference(expected, row.printed), row.difference) << row.printed;
    // No expected lines against no output is agreement as well: empty text does not count as one
    // blank line.
    EXPECT_EQ(first_difference({}, ""), "");
}

// The path is quoted so that blanks in it survive the shell, while the arguments stay bare so that
// the shell splits them into words. Standard error joins standard output, so the tests find
// messages from both in run.output.
std::string selfcheck(const std::string& arguments) {
    return std::string("'") + QORCU_SELFCHECK_PATH + "' " + arguments + " 2>&1";
}

TEST(SelfCheckRunner, EveryRoutinePrintsWhatItMust) {
    const qorcu_test::program_run run = qorcu_test::run_in_empty_folder(selfcheck(""));
    EXPECT_EQ(run.status, 0) << run.output;
    // The newline on both sides makes each text match a whole line, padding included, and not a
    // part of a longer one.
    for (const char* line :
         {"\ntest_cuarray                 as expected\n", "\nqorcurand_tests1             as expected\n",
          "\ntest_cudavectf_logic1        as expected\n", "\nqorcu_selfcheck: all 15 routines as expected\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << " in\n" << run.output;
    // Three of the 15 routines are spelled out above; this catches a difference in one of the
    // others.
    EXPECT_EQ(run.output.find("differs"), std::string::npos) << run.output;
}

TEST(SelfCheckRunner, ARoutineThatPrintsSomethingElseDiffersAndFailsTheRun) {
    // A folder where the file should go: the routine cannot open it and says so.
    const qorcu_test::program_run run = qorcu_test::run_in_empty_folder(
        "mkdir -p test_scripts/randf_array.bin && " + selfcheck("qorcurand_tests2_1 test_qorcumath1"));
    // Status 1 means that a routine differed, as against 0 for a clean run and 2 for bad
    // arguments.
    EXPECT_EQ(run.status, 1) << run.output;
    // The second routine still runs and is judged after the first one differs, and the closing
    // count covers the two routines asked for, not all 15.
    for (const char* line : {"\nqorcurand_tests2_1           differs at line 2: expected no more lines, printed "
                             "\"fwrite_ndarray: fp=NULL\"\n",
                             "\ntest_qorcumath1              as expected\n",
                             "\nqorcu_selfcheck: 1 of 2 routines differ from what they must print\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << " in\n" << run.output;
}

TEST(SelfCheckRunner, TheFolderIsGivenEitherWay) {
    for (const char* form : {"--dir=out", "--dir out"}) {
        // The shell's && makes status 0 stand for three things at once: the runner succeeded, the
        // data file under out is not empty, and out/run/test_scripts exists as a folder.
        const qorcu_test::program_run run = qorcu_test::run_in_empty_folder(
            selfcheck(std::string(form) + " qorcurand_tests2_1") +
            " && test -s out/test_scripts/randf_array.bin && test -d out/run/test_scripts");
        EXPECT_EQ(run.status, 0) << form << ":\n" << run.output;
        // The path is matched from /out/ on, because what comes before it depends on where the
        // helper put the empty folder.
        EXPECT_NE(run.output.find("/out/test_scripts/randf_array.bin\n"), std::string::npos) << form << ":\n"
                                                                                             << run.output;
    }
}

TEST(SelfCheckRunner, BadArgumentsAreNamedForWhatTheyAre) {
    const struct {
        const char* arguments;
        const char* message;
    } table[] = {
        {"--frobnicate", "qorcu_selfcheck: unknown option '--frobnicate' (see --help)\n"},
        {"-x test_cuarray", "qorcu_selfcheck: unknown option '-x' (see --help)\n"},
        {"test_nothing", "qorcu_selfcheck: unknown routine 'test_nothing' (see --help)\n"},
        {"--dir", "qorcu_selfcheck: --dir needs a folder\n"},
        {"--dir=", "qorcu_selfcheck: --dir needs a folder\n"},
    };
    for (const auto& row : table) {
        const qorcu_test::program_run run = qorcu_test::run_in_empty_folder(selfcheck(row.arguments));
        EXPECT_EQ(run.status, 2) << row.arguments;
        // Equality, not a search: the message must be the whole output, so no routine may have
        // printed anything first, even where a valid routine name follows the bad option.
        EXPECT_EQ(run.output, row.message) << row.arguments;
        EXPECT_FALSE(run.wrote_files) << row.arguments;
    }
}

}  // namespace
