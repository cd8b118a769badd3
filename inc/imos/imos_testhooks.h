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

// Number of free blocks the pool's bucket for size holds (0 for a size outside 1..256).
IMOBJ_API int IMOS_PoolCount(int size);

// Total payload bytes of the free blocks counted by IMOS_PoolCount, over every size.
IMOBJ_API unsigned long long IMOS_PoolBytes();
