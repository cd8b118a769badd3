// The platform layer's own test program: imos/ linked without the object model, so no runtime
// is started. With "--imobj-child <name>" it runs one child routine instead of the suites.
#include "support/child_process.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    int exitCode = 0;
    if (imtest::RunChildFromCommandLine(argc, argv, &exitCode))
        return exitCode;
    // The leak file and other log lines go to a scratch directory, not next to the program.
    imtest::TempDir logDir;
    imtest::SetScratchLogDir(logDir.path() + "/");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
