// The object memory pool (library only).
//
// 256 buckets, one per block size 1..256, each a stack of free pool blocks, and in front of
// them a per-thread cache: for each size a stack of at most kCacheMax free blocks that only its
// thread touches. A pool block is a pool unit of the allocator (a unit carved from one of the
// thread's runs, imos/imleak.h) holding an ImPoolBlock header and then the payload; the pool
// hands out the payload. next is null while the block is in use.
//
// The common take and return touch only the calling thread's cache: no lock and no atomic
// read-modify-write. A take from an empty cache takes one block from the bucket; a return to a
// full cache moves kCacheMax / 2 blocks to the bucket in one locked step (as far as the bucket
// limit allows; a block the full bucket refuses is freed). A thread's cache goes back to the
// buckets when the thread ends and when FlushCache is called (the test hook); blocks resting in
// a cache are free blocks, never leaks, and are not counted by Count and Bytes.
//
// Buckets. Each bucket is changed only inside its own short spin lock; the emptiness, limit
// and closed tests are made first without the lock and repeated inside it. The pool lock (a
// CImCS) serialises the operations that walk every bucket: trim and shut-down. Blocks are never
// freed inside a bucket lock. The total of cached bytes is derived from the counts (Bytes).
// The limit (1024), the trim rule and the shut-down hold for the blocks the buckets hold.
//
// Trimming (at most once per interval, checked on every return to a bucket): a bucket whose
// last return is more than the interval old gives back (c + 1) / 2 of its c blocks; a busy one
// gives back (c + 2) / 3, or nothing when it grew by at least that much since its low mark.
//
// Shut-down closes the pool, frees every bucket's blocks and the calling thread's cache. Any
// other thread frees its own cache at its next pool call after the close, or when it ends; from
// the close on, every return is refused (the caller frees the block) and every take misses, so
// blocks go straight to and from the allocator. A cache is only ever touched by its own thread:
// at unload (CloseAtExit) the caches of threads still running stay theirs, since such a thread
// may be in the middle of a take or a return. Their blocks are freed by their owners later, and
// the leak report lists those still resting in such a cache when it runs.
//
// Poisoning (ASan builds): a free block, header and payload, is poisoned while it rests in a
// bucket or a cache, and unpoisoned when it is handed out. The pool itself reads and writes the
// link of a free block only through ImPool_NextOf and ImPool_SetNext, which unpoison the header
// around the access, so a use of a freed block by its former owner is a use after poison.
#pragma once

#include "imos/imasan.h"
#include "imos/imos_sync.h"
#include "imos/imspinlock.h"
#include "imos/imthread.h"

#include <atomic>
#include <cstdint>

struct ImPoolBlock {
    union {
        ImPoolBlock* next;  // next free block of the bucket or cache; null while in use
        uint64_t nextSlot;  // keeps the header 16 bytes on 32-bit platforms too
    };
    uint32_t size;      // payload size
    uint32_t reserved;  // always 0, so that size and reserved never read as the payload address
};
static_assert(sizeof(ImPoolBlock) == 16, "the pool header must keep the payload 16-byte aligned");

// ---- free blocks --------------------------------------------------------------------------

// A block becomes free: poisoned, header and payload (size read first).
inline void ImPool_Rest(ImPoolBlock* b) { IMOS_POISON(b, sizeof(ImPoolBlock) + b->size); }
// A free block is handed out: unpoisoned, header first (it holds the size).
inline void ImPool_Wake(ImPoolBlock* b) {
    IMOS_UNPOISON(b, sizeof(ImPoolBlock));
    IMOS_UNPOISON(b + 1, b->size);
}
// The link of a free block, read and written with its header unpoisoned for the access only.
inline ImPoolBlock* ImPool_NextOf(ImPoolBlock* b) {
    IMOS_UNPOISON(b, sizeof(ImPoolBlock));
    ImPoolBlock* next = b->next;
    IMOS_POISON(b, sizeof(ImPoolBlock));
    return next;
}
inline void ImPool_SetNext(ImPoolBlock* b, ImPoolBlock* next) {
    IMOS_UNPOISON(b, sizeof(ImPoolBlock));
    b->next = next;
    IMOS_POISON(b, sizeof(ImPoolBlock));
}

class ImObjPool {
public:
    static constexpr int kBuckets = 256;
    static constexpr int kLimit = 1024;
    static constexpr uint32_t kTrimInterval = 2000;  // milliseconds
    static constexpr int kCacheMax = 32;             // blocks per size in a thread's cache
    static_assert(kBuckets == ImThreadState::kSizes, "one cache slot per bucket");

    ImObjPool() = default;
    ~ImObjPool();
    ImObjPool(const ImObjPool&) = delete;
    ImObjPool& operator=(const ImObjPool&) = delete;

    // A free block of exactly size bytes from the thread's cache or the buckets, or null.
    inline ImPoolBlock* Take(int size);
    // Offers a block back; false when refused (closed, null, size outside 1..256, cache and
    // bucket full), and the caller then frees it.
    inline bool Return(ImPoolBlock* block);
    // Closes the pool, frees every bucket's blocks and the calling thread's cache.
    void Shutdown();
    // Shutdown at unload; the caches of threads still running are left to their owners.
    void CloseAtExit();
    // Moves the calling thread's cache to the buckets (a block a full bucket refuses is freed).
    void FlushCache(ImThreadState& s);
    // The end of a thread: its cache goes back, or is freed once the pool is closed.
    void ReleaseCache(ImThreadState& s);

    // Counts for the test hooks: the free blocks of one bucket (0 outside 1..256), and their
    // payload bytes over every bucket. Blocks in thread caches are not counted.
    int Count(int size);
    unsigned long long Bytes();

private:
    struct alignas(64) Bucket {
        ImSpinLock lock;
        ImPoolBlock* head = nullptr;
        std::atomic<int> count{0};  // written inside lock, read outside for the pre-checks
        int limit = kLimit;
        uint32_t lastTime = 0;  // tick of the last return
        int lowMark = 0;        // smallest count seen since the last trim
    };

    ImPoolBlock* TakeFromBucket(int size);
    bool ReturnSlow(ImThreadState& s, ImPoolBlock* block);
    // Puts a chain of n blocks of one size into its bucket; gives back the blocks it refused.
    ImPoolBlock* PutChain(Bucket& b, ImPoolBlock* chain, int n);
    void MaybeTrim(uint32_t now);
    ImPoolBlock* Trim(uint32_t now);
    ImPoolBlock* TrimBucket(Bucket& b, uint32_t now);
    ImPoolBlock* DrainAll();
    bool Closed() const { return m_closed.load(std::memory_order_relaxed); }

    Bucket m_buckets[kBuckets];
    CImCS m_lock;
    std::atomic<bool> m_closed{false};
    std::atomic<uint32_t> m_lastTrim{0};  // 0 = never
    uint32_t m_interval = kTrimInterval;
};

// Frees every block of a thread state's cache (without counting them as freed by an owner).
IMOBJ_LOCAL void ImPool_FreeCache(ImThreadState& s);

// ---- hot paths ----------------------------------------------------------------------------

inline ImPoolBlock* ImObjPool::Take(int size) {
    if (size < 1 || size > kBuckets)
        return nullptr;
    ImThreadState& s = ImThread();
    ImThreadState::Slot& slot = s.slots[size - 1];
    if (slot.head && !Closed()) {
        ImPoolBlock* block = slot.head;
        ImPool_Wake(block);
        slot.head = block->next;
        --slot.count;
        block->next = nullptr;
        return block;
    }
    return TakeFromBucket(size);
}

inline bool ImObjPool::Return(ImPoolBlock* block) {
    if (!block)
        return false;
    const uint32_t size = block->size;
    if (size < 1 || size > static_cast<uint32_t>(kBuckets))
        return false;
    ImThreadState& s = ImThread();
    ImThreadState::Slot& slot = s.slots[size - 1];
    if (slot.count < kCacheMax && !s.shared && !Closed()) {
        block->next = slot.head;
        slot.head = block;
        ++slot.count;
        ImPool_Rest(block);
        return true;
    }
    return ReturnSlow(s, block);
}
