// The tracked allocator's internal interface (library only).
//
// Block layout. Every block is one piece of the C runtime heap:
//
//   plain block:    [ImMemTag][user data]
//   tracked block:  [ImTrackHdr][ImMemTag][user data]
//
// The tag's self pointer holds the address of the user data; a pointer p is a block of this
// allocator when the self pointer in front of it equals p. Both headers are whole multiples of
// 16 bytes on 32-bit and 64-bit platforms, so the user data keeps the heap's alignment.
//
// Tracked headers form the leak list (newest first), kept by one leak manager. The list is split
// into shards: a thread lists the blocks it tracks in its own shard, and each header records its
// shard, so that a block freed on any thread is unlisted from the right one. Each shard has its
// own spin lock, so threads that track blocks at once do not meet at one lock. Every header also
// records its place in one listing order across all shards, by which the report merges the
// shards newest first; the order comes from one atomic counter, so it never goes backwards. The
// manager exists from load (constant-initialised, so it works before and after every other
// static object) and locks the shard around each change, to the end of the process.
#pragma once

#include "imobj/imdefs.h"
#include "imos/imasan.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

enum : uint32_t { IM_KIND_PLAIN = 0, IM_KIND_TRACKED = 1 };

struct ImMemTag {
    uint32_t size;  // requested size in bytes
    uint32_t kind;  // IM_KIND_PLAIN or IM_KIND_TRACKED
    union {
        void* self;         // the user data's address
        uint64_t selfSlot;  // keeps the tag 16 bytes on 32-bit platforms too
    };
};

struct alignas(16) ImTrackHdr {
    ImTrackHdr* newer;
    ImTrackHdr* older;
    int32_t line;
    uint32_t shard;    // the leak-list shard the header is listed in
    const char* file;  // the caller's text, or null
    uint64_t order;    // listing order over all shards; higher is newer
};

static_assert(sizeof(ImMemTag) == 16, "the tag must keep user data 16-byte aligned");
static_assert(sizeof(ImTrackHdr) % 16 == 0,
              "the tracked header must keep user data 16-byte aligned");

inline ImMemTag* ImAlloc_TagOf(void* p) { return static_cast<ImMemTag*>(p) - 1; }
inline ImTrackHdr* ImAlloc_HeaderOf(void* p) {
    return reinterpret_cast<ImTrackHdr*>(ImAlloc_TagOf(p)) - 1;
}

// Whether the tag in front of p may be read. In ASan builds the sanitizer knows: the 16 bytes
// are addressable (inside some live heap block, on the stack, in a global), so a pointer to host
// memory from malloc or past a block's redzone is refused without a read. Elsewhere the caller's
// precondition stands: p came from this allocator, or at least the 16 bytes in front of it are
// readable.
inline bool ImAlloc_TagReadable(void* p) {
#if IMOS_ASAN
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    return at > sizeof(ImMemTag) &&
           !__asan_region_is_poisoned(reinterpret_cast<void*>(at - sizeof(ImMemTag)),
                                      sizeof(ImMemTag));
#else
    (void)p;
    return true;
#endif
}

// Reads the self pointer in front of p, when it may be read.
inline bool ImAlloc_IsBlock(void* p) {
    return p && ImAlloc_TagReadable(p) && ImAlloc_TagOf(p)->self == p;
}
inline bool ImAlloc_IsTracked(void* p) {
    return ImAlloc_IsBlock(p) && ImAlloc_TagOf(p)->kind == IM_KIND_TRACKED;
}

// Replaces file and line of a block known to be tracked. Done by the block's holder without the
// shard's lock (a pool hit retags on the hot path), while a report running on another thread may
// read them: both are accessed as relaxed atomics (plain moves on common platforms), and a report
// racing a retag may show either tag.
inline void ImAlloc_Retag(void* p, const char* file, int line) {
    ImTrackHdr* h = ImAlloc_HeaderOf(p);
    __atomic_store_n(&h->file, file, __ATOMIC_RELAXED);
    __atomic_store_n(&h->line, line, __ATOMIC_RELAXED);
}

// Frees a block of this allocator like IM_FreeMemory, but leaves the live-block count alone: for
// free blocks whose owners freed them already (pool blocks resting in a bucket or a cache).
IMOBJ_LOCAL void ImAlloc_Release(void* p);

// A plain block of size bytes; null (after its failure line) when size is 0 or the heap refuses.
IMOBJ_LOCAL void* ImAlloc_Plain(size_t size);
// A tracked block of size bytes listed under file and line; null (after its failure lines) when
// size is 0 or the heap refuses.
IMOBJ_LOCAL void* ImAlloc_Tracked(size_t size, const char* file, int line);

// Writes one line of the allocator: "[n]" (when n >= 0) and text to the diagnostic output, then
// the same to the leak file of the day in the log directory. Null or empty text writes nothing;
// a line written while this thread is already writing one is dropped (no recursion when writing
// itself runs out of memory).
IMOBJ_LOCAL void ImAlloc_WriteLine(const char* text, int n);

// Failure-injection plumbing behind IMOS_FailAllocAfter: requests left before the one that
// fails, -1 when off. Inline, because the pool's hot path tests it on every take.
extern IMOBJ_LOCAL std::atomic<int> g_imFailAfter;
// True when the hook is armed and the very next request fails.
inline bool ImAlloc_FailPending() { return g_imFailAfter.load(std::memory_order_relaxed) == 0; }
// Counts one request that succeeded without reaching the heap (a pool hit).
IMOBJ_LOCAL void ImAlloc_CountArmed();
inline void ImAlloc_CountRequest() {
    if (g_imFailAfter.load(std::memory_order_relaxed) > 0)
        ImAlloc_CountArmed();
}

// Number of allocation requests the heap (or the failure hook) has refused on the calling thread
// since it started. A walk that must tell running out of memory apart from an element that
// copies to null by design reads it before and after the element: a change means memory ran out.
IMOBJ_LOCAL unsigned ImAlloc_FailuresOnThread();

// Writes the leak report (see CImMemMgrChkLeak::Report in imalloc.cpp) inside the allocator
// lock. Called once at unload, after the pool was shut and before the static locks are
// destroyed. The leak list keeps its shard locks afterwards: they are spin locks that live to the
// very end of the process, so threads still running may go on listing and unlisting blocks.
IMOBJ_LOCAL void ImLeak_ReportAtExit();

// Runs the object lines' writer installed with ImLeak_SetObjectReport (imos/imleakobjects.h), if
// any: the leak report at exit calls it before it lists the tracked blocks.
IMOBJ_LOCAL void ImLeak_WriteObjectReport();
