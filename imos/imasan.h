// AddressSanitizer's manual poisoning, for memory that the library recycles itself (internal).
//
// Free pool blocks, blocks resting in a thread's cache, free node slots and the spare capacity of
// arrays are poisoned while free and unpoisoned when handed out (or when the library itself reads
// them), so that a use after free inside them is reported as on the C heap. Outside an ASan build
// the macros compile to nothing.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define IMOS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMOS_ASAN 1
#endif
#endif

#if defined(IMOS_ASAN)
#include <sanitizer/asan_interface.h>
#define IMOS_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define IMOS_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define IMOS_ASAN 0
#define IMOS_POISON(p, n) ((void)(p), (void)(n))
#define IMOS_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
