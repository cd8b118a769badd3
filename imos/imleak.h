// The tracked allocator's internal interface (library only).
//
// Block layout. Every block is one piece of the C runtime heap:
//
//   plain block:    [ImMemTag][user data]
//   tracked block:  [ImTrackHdr][ImMemTag][user data]
//   run unit:       [ImMemTag][user data], one of kRunUnits units of one size in a run
//
// The tag's self pointer holds the address of the user data; a pointer p is a block of this
// allocator when the self pointer in front of it equals p. Both headers are 16 bytes on 32-bit
// and 64-bit platforms, so the user data keeps the heap's alignment.
//
// The leak list. Each thread lists the blocks it tracks in a shard of its own: a record per
// block (ImTrackSlot: its size, file, line, address and listing order) in chunks of records that
// the shard keeps; the block's header points at its record and its shard. The owner thread adds
// and removes its records with plain stores, no lock and no atomic read-modify-write:
//   - a record is rewritten inside a sequence count (odd while it changes), so the report, which
//     reads the records of running threads, copies each one whole or tries again; the report
//     never reads a block itself, so a block freed meanwhile is never touched;
//   - a block freed on another thread is unlisted there (its address cleared) and its record
//     pushed on the shard's remote stack, which the owner takes over when it needs a record;
//   - when a thread ends its shard is handed over: it stays listed for the report, and the next
//     thread that starts adopts it with every block it still lists.
// Threads whose own state is gone share one shard that is changed under its spin lock. Shards
// are never freed, so a header's shard stays valid as long as its block lives.
//
// Runs. The pool's new blocks are carved from runs, one C-heap piece per kRunUnits units of
// one size, owned by the thread that carves them: a unit costs its tag and its rounded size,
// and its file and listing order sit in a 16-byte record of the run's, so the report lists the
// live units of every run without reading a unit. A unit's tag kind is IM_KIND_RUN with its
// index in the run above the low byte. Units are carved once, in order, and never reused: the
// run goes back to the heap when every unit was freed and its owner let it go (see imalloc.cpp).
//
// Listing order: newest first over every shard. Orders are (epoch << 24) | n: a shard takes a
// new epoch from one global counter (one atomic increment) only when some other shard took one
// since its own, so a thread that lists alone pays a plain read. A listing made after another
// (on one thread, or on threads that synchronised) always gets a higher order: it reads the
// counter at the other's epoch or later, and an epoch equal to that read is its own only when it
// took that epoch after the other's.
#pragma once

#include "imobj/imdefs.h"
#include "imos/imasan.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

enum : uint32_t { IM_KIND_PLAIN = 0, IM_KIND_TRACKED = 1, IM_KIND_RUN = 2 };
constexpr uint32_t kImKindMask = 0xff;  // a run unit's kind carries its index above this

struct ImMemTag {
    uint32_t size;  // requested size in bytes
    uint32_t kind;  // IM_KIND_PLAIN or IM_KIND_TRACKED
    union {
        void* self;         // the user data's address
        uint64_t selfSlot;  // keeps the tag 16 bytes on 32-bit platforms too
    };
};

// One listed block, as the report reads it. Written by the shard's owner (the remote free only
// clears data; a retag only replaces file and line); every field is read by the report while
// the owner may write, hence relaxed atomics inside the sequence count.
struct ImTrackSlot {
    std::atomic<uint32_t> seq;   // odd while the owner rewrites the record
    std::atomic<uint32_t> size;  // the block's requested size
    std::atomic<int32_t> line;
    std::atomic<const char*> file;  // the caller's text, or null
    std::atomic<void*> data;        // the block's user data; null while the record is free
    std::atomic<uint64_t> order;    // listing order over all shards; higher is newer
    std::atomic<ImTrackSlot*> next; // free list of the owner, or the shard's remote stack
};

struct ImTrackShard;

struct alignas(16) ImTrackHdr {
    union {
        ImTrackSlot* slot;  // the block's record
        uint64_t slotSlot;
    };
    union {
        ImTrackShard* shard;  // the shard that lists it
        uint64_t shardSlot;
    };
};

static_assert(sizeof(ImMemTag) == 16, "the tag must keep user data 16-byte aligned");
static_assert(sizeof(ImTrackHdr) == 16, "the tracked header must keep user data 16-byte aligned");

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
inline bool ImAlloc_IsRunKind(uint32_t kind) { return (kind & kImKindMask) == IM_KIND_RUN; }
// A unit that a pool block lives in: a tracked block or a run unit.
inline bool ImAlloc_IsPoolUnit(void* p) {
    return ImAlloc_IsBlock(p) &&
           (ImAlloc_TagOf(p)->kind == IM_KIND_TRACKED || ImAlloc_IsRunKind(ImAlloc_TagOf(p)->kind));
}

// Invariants: units [0, carved) were handed out, in order, by the owner thread alone (carved is
// stored with release after the unit's record is written, so a reader that sees it sees the
// record); bit i of freed is set once, by whichever thread frees unit i, and kRunLetGo with the
// bits of the units never carved by the owner when it lets the run go (full, or at its end).
// The thread whose bit completes the mask frees the run. A run is listed in g_runs from its
// making to its freeing, and the report reads runs only inside g_runLock.
constexpr int kRunUnits = 63;
constexpr uint64_t kRunLetGo = uint64_t{1} << kRunUnits;
constexpr uint64_t kRunAll = ~uint64_t{0};

struct ImRunRecord {
    std::atomic<const char*> file;
    std::atomic<uint64_t> order;
};

struct alignas(16) ImRun {
    ImRun* self;  // this run, checked before a unit's run is trusted
    ImRun* prev;  // g_runs, inside g_runLock
    ImRun* next;
    uint32_t size;    // each unit's requested size
    uint32_t stride;  // tag and size, rounded to 16 bytes
    std::atomic<uint32_t> carved;
    std::atomic<uint64_t> freed;
    ImRunRecord records[kRunUnits];
};
static_assert(sizeof(ImRun) % 16 == 0, "run units must keep the heap's 16-byte alignment");

inline uint32_t ImAlloc_RunStride(const ImMemTag* tag) {
    return (static_cast<uint32_t>(sizeof(ImMemTag)) + tag->size + 15) & ~15u;
}
// The run of a unit known to be one (its tag's self pointer checked), without reading the run.
inline ImRun* ImAlloc_RunOfUnit(ImMemTag* tag, uint32_t index) {
    char* first = reinterpret_cast<char*>(tag) - index * ImAlloc_RunStride(tag);
    return reinterpret_cast<ImRun*>(first) - 1;
}
// The run and index of a unit's tag; null when the tag does not lead back to a run.
inline ImRun* ImAlloc_RunOf(ImMemTag* tag, uint32_t& index) {
    index = tag->kind >> 8;
    if (index >= kRunUnits)
        return nullptr;
    ImRun* run = ImAlloc_RunOfUnit(tag, index);
    return run->self == run && run->stride == ImAlloc_RunStride(tag) ? run : nullptr;
}

// Replaces the file of a run unit (its record in the run). The records of a run's units sit side
// by side while the units may be with different threads: an unchanged file is not written
// again, so that pool hits do not share their lines.
inline void ImAlloc_RetagRunUnit(void* p, const char* file) {
    ImMemTag* tag = ImAlloc_TagOf(p);
    const uint32_t index = tag->kind >> 8;
    std::atomic<const char*>& record = ImAlloc_RunOfUnit(tag, index)->records[index].file;
    const char* text = file && *file ? file : nullptr;
    if (record.load(std::memory_order_relaxed) != text)
        record.store(text, std::memory_order_relaxed);
}

// Replaces file and line of a block known to be a pool unit (a run unit keeps no line). Done by
// the block's holder without any lock (a pool hit retags on the hot path), while a report
// running on another thread may read them: a report racing a retag may show either tag.
inline void ImAlloc_Retag(void* p, const char* file, int line) {
    if (ImAlloc_IsRunKind(ImAlloc_TagOf(p)->kind)) {
        ImAlloc_RetagRunUnit(p, file);
        return;
    }
    ImTrackSlot* slot = ImAlloc_HeaderOf(p)->slot;
    slot->file.store(file, std::memory_order_relaxed);
    slot->line.store(line, std::memory_order_relaxed);
}

// Frees a block of this allocator like IM_FreeMemory, but leaves the live-block count alone: for
// free blocks whose owners freed them already (pool blocks resting in a bucket or a cache).
IMOBJ_LOCAL void ImAlloc_Release(void* p);

// A pool unit of size bytes listed under file, carved from the calling thread's run for class
// (0..kRunClasses - 1; one run per class and thread); a tracked block on a thread whose own
// state is gone. Null (after the tracked block's failure lines) when the heap refuses.
constexpr int kRunClasses = 256;
IMOBJ_LOCAL void* ImAlloc_RunUnit(size_t size, int runClass, const char* file);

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
// destroyed. The leak list lives to the very end of the process, so threads still running may go
// on listing and unlisting blocks.
IMOBJ_LOCAL void ImLeak_ReportAtExit();

// Hands the calling thread's shard over as its thread ends (see the leak list above); from then
// on the thread lists its blocks in the shared shard.
IMOBJ_LOCAL void ImLeak_ThreadEnds();

// Runs the object lines' writer installed with ImLeak_SetObjectReport (imos/imleakobjects.h), if
// any: the leak report at exit calls it before it lists the tracked blocks.
IMOBJ_LOCAL void ImLeak_WriteObjectReport();
