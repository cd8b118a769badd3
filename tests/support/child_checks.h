// Checks for child-process tests (child_process.h): CHILD_CHECK inside the child routine, and
// ExpectChildPassed in the parent test.
#pragma once

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>

// A failed check inside a child process: print where, and end the child with exit code 1.
#define CHILD_CHECK(cond)                                                        \
    do {                                                                         \
        if (!(cond)) {                                                           \
            std::printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                            \
        }                                                                        \
    } while (0)

namespace imtest {

// The child ended by itself before its deadline, with exit code 0; its output otherwise.
inline void ExpectChildPassed(const ChildResult& r) {
    EXPECT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace imtest
