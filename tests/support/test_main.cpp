// The test program's entry point. Normally it starts the runtime once for the whole run and
// runs every suite; with "--imobj-child <name>" it runs one child routine instead.
#include "support/child_process.h"

#include "imobj/imobj.h"

#include <gtest/gtest.h>

namespace {

class RuntimeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_init = new CCoreInit(); }
    void TearDown() override {
        delete m_init;
        m_init = nullptr;
    }

private:
    CCoreInit* m_init = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (imtest::RunChildFromCommandLine(argc, argv, &exitCode))
        return exitCode;
    // Lines written by tests that fail allocations on purpose go to a scratch directory, not
    // next to the library.
    imtest::TempDir logDir;
    imtest::SetScratchLogDir(logDir.path() + "/");
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);
    return RUN_ALL_TESTS();
}
