// Whether the tests run under AddressSanitizer, for the death tests that plant a use of memory
// the library's own allocators keep free (they expect the sanitizer's "use-after-poison").
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define IMTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMTEST_ASAN 1
#endif
#endif
#ifndef IMTEST_ASAN
#define IMTEST_ASAN 0
#endif

// Skips the current test outside an ASan build.
#define IMTEST_REQUIRE_ASAN()                                          \
    do {                                                               \
        if (!IMTEST_ASAN)                                              \
            GTEST_SKIP() << "needs an AddressSanitizer build";        \
    } while (0)
