// Test hooks of the tracked allocator and the object memory pool.
//
// These exist for tests only: they let a test fail allocations on purpose (fail allocation 1,
// then 2, ... until the operation under test succeeds, checking each time that state is intact
// and nothing leaked) and look at the allocator's and the pool's counts. A host has no use for
// them. They are not synchronised with each other: arm and read them from one thread while no
// other thread allocates.
#pragma once

#include "imobj/imdefs.h"

// Makes the (n + 1)-th allocation request from now fail, once; -1 switches the hook off. Every
// request of a valid size counts: plain and tracked blocks, the library's operator new, and
// ImObj_MemAlloc even when the pool could serve it. The failed request behaves as if the runtime
// heap refused it (failure line written, null returned, or std::bad_alloc from the library's
// operator new).
IMOBJ_API void IMOS_FailAllocAfter(int n);

// Number of tracked blocks currently on the leak list.
IMOBJ_API int IMOS_TrackedCount();

// Number of free blocks the pool's bucket for size holds (0 for a size outside 1..256). Blocks
// resting in a thread's front cache are not counted: call IMOS_PoolFlushCache first.
IMOBJ_API int IMOS_PoolCount(int size);

// Total payload bytes of the free blocks counted by IMOS_PoolCount, over every size.
IMOBJ_API unsigned long long IMOS_PoolBytes();

// Returns the calling thread's pool front cache to the buckets, as returns to them (a block that
// a full bucket refuses is freed). Call it before asserting bucket counts.
IMOBJ_API void IMOS_PoolFlushCache();

// Number of blocks handed out and not yet freed by their owners, over every thread: plain and
// tracked blocks, the library's operator new, and pool blocks in use. Free pool blocks (in a
// bucket or a thread's cache) are not counted. A fail loop checks that a failed operation
// leaves this count as it found it.
IMOBJ_API long long IMOS_LiveBlockCount();
