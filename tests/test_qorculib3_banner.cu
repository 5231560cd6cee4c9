// The banner program qorculib3: one fixed line and status 0, whatever its arguments.
#include "qorcu_test_support.hpp"

#include <string>

TEST(Banner, OneLineStatusZeroNoFilesWhateverTheArguments) {
    using qorcu_test::program_run;
    using qorcu_test::run_in_empty_folder;
    for (const char* args : {"", " --help", " a b c", " -1"}) {
        const program_run run = run_in_empty_folder(std::string("'") + QORCU_BANNER_PATH + "'" + args);
        EXPECT_EQ(run.output, "QOR Cuda Tavrin Tests.\n") << args;
        EXPECT_EQ(run.status, 0) << args;
        EXPECT_FALSE(run.wrote_files) << args;
    }
}
