// The object memory pool (library only).
//
// 256 buckets, one per block size 1..256, each a stack of free pool blocks. A pool block is a
// tracked allocator block holding an ImPoolBlock header and then the payload; the pool hands out
// the payload. next is null while the block is in use.
//
// Locking. Each bucket is changed only inside its own short spin lock, so that a take or a
// return costs one uncontended atomic exchange rather than a full critical section. The pool
// lock (a CImCS) serialises the operations that walk every bucket or thread: trim, shut-down,
// the registry of thread slots and the counts. The emptiness and limit tests are made first
// without any lock and repeated inside. Blocks are never freed inside a bucket lock. The total
// of cached bytes is derived from the counts (Bytes) rather than kept, so no pool-wide counter is
// written per block.
//
// Thread slots. Even one uncontended atomic per take and per return costs about as much as the
// C runtime's whole small-block path, so each thread keeps at most one free block per size aside,
// in front of the buckets: a return fills the thread's empty slot for its size, a take empties
// it, both without any atomic read-modify-write. A slot counts against its thread's view of the
// bucket limit (the bucket takes one block less while the slot is full), so one thread never
// holds more than the limit of a size; slots are not trimmed. Shut-down takes every thread's
// slots back: it revokes them, issues a process-wide memory barrier (so that the owners need
// only compiler barriers) and waits until no owner is inside its slot. Where the platform has no
// such barrier, thread slots are off.
//
// Trimming (at most once per interval): a bucket whose last return is more than the interval
// old gives back (c + 1) / 2 of its c blocks; a busy one gives back (c + 2) / 3, or nothing when
// it grew by at least that much since its low mark. Reading the clock costs more than a whole
// take and return, so a return reads it only when its bucket's stamp may be stale: on the
// bucket's first return, on the first return after a trim, and on every kStampEvery-th return.
// Only such a return checks whether a trim is due, and the trim itself decides with a tick read
// under the pool lock. So a bucket's last-return time lags its true last return by at most
// kStampEvery - 1 returns to that bucket since the last trim, and a due trim runs at the latest
// kStampEvery - 1 returns (to the busiest bucket) late; trims never come early.
//
// After Shutdown every return is refused (the caller frees the block), the buckets and slots
// stay empty, and the pool never touches the pool lock again, so late frees after unload and
// threads ending after unload are safe.
#pragma once

#include "imos/imos_sync.h"

#include <atomic>
#include <cstdint>

struct ImPoolBlock {
    union {
        ImPoolBlock* next;  // next free block of the bucket; null while in use
        uint64_t nextSlot;  // keeps the header 16 bytes on 32-bit platforms too
    };
    uint32_t size;  // payload size
    uint32_t reserved;
};
static_assert(sizeof(ImPoolBlock) == 16, "the pool header must keep the payload 16-byte aligned");

class ImObjPool {
public:
    static constexpr int kBuckets = 256;
    static constexpr int kLimit = 1024;
    static constexpr uint32_t kTrimInterval = 2000;  // milliseconds
    static constexpr int kStampEvery = 64;

    // One thread's slots: at most one free block per size.
    struct ThreadSlots {
        std::atomic<int> busy{0};     // the owner is inside its slots
        std::atomic<int> revoked{0};  // set by shut-down: the owner never uses them again
        ImObjPool* pool = nullptr;
        ThreadSlots* next = nullptr;  // registry links, inside the pool lock
        ThreadSlots* prev = nullptr;
        ImPoolBlock* slot[kBuckets] = {};

        // The owner's operations; compiler barriers only (see the contract above).
        ImPoolBlock* Take(int size);
        enum PutResult { kPut, kFull, kNoSlot };
        PutResult Put(ImPoolBlock* block);
    };

    ImObjPool();
    ~ImObjPool();
    ImObjPool(const ImObjPool&) = delete;
    ImObjPool& operator=(const ImObjPool&) = delete;

    // A free block of exactly size bytes from the buckets, or null.
    ImPoolBlock* Take(int size);
    // Offers a block back to the buckets; false when refused (closed, null, size outside
    // 1..256, bucket full), and the caller then frees it.
    bool Return(ImPoolBlock* block);
    // Closes the pool and frees every cached block, the threads' slots included.
    void Shutdown();

    // The calling thread's slots, made on first use while the pool is open; null when off.
    ThreadSlots* Slots();
    // Called when a thread ends: its slots go back to the buckets.
    void ReleaseSlots(ThreadSlots* slots);

    // Take and Return, inlined into the pooled allocation functions. reserved: blocks of this
    // size the calling thread holds aside, counted against the limit.
    inline ImPoolBlock* TakeInline(int size);
    inline bool ReturnInline(ImPoolBlock* block, int reserved);

    // Counts for the test hooks: the buckets plus the calling thread's slot.
    int Count(int size);
    unsigned long long Bytes();

private:
    class SpinLock {
    public:
        void Lock() {
            while (m_busy.exchange(true, std::memory_order_acquire))
                Wait();
        }
        void Unlock() { m_busy.store(false, std::memory_order_release); }

    private:
        void Wait();
        std::atomic<bool> m_busy{false};
    };

    struct alignas(64) Bucket {
        SpinLock lock;
        ImPoolBlock* head = nullptr;
        std::atomic<int> count{0};  // written inside lock, read outside for the pre-checks
        int limit = kLimit;
        uint32_t lastTime = 0;  // tick of the last (stamped) return
        int lowMark = 0;        // smallest count seen since the last trim
        int untilStamp = 0;     // returns left before the stamp is refreshed
    };

    inline bool NeedsStamp(Bucket& b);
    uint32_t Stamp(Bucket& b);
    void MaybeTrim(uint32_t now);
    ImPoolBlock* Trim(uint32_t now);
    ImPoolBlock* TrimBucket(Bucket& b, uint32_t now);
    int BucketCount(int size);
    ImPoolBlock* DrainAll();
    ImPoolBlock* RevokeAllSlots();
    ThreadSlots* NewSlots();

    Bucket m_buckets[kBuckets];
    CImCS m_lock;
    std::atomic<bool> m_closed{false};
    std::atomic<uint32_t> m_lastTrim{0};  // 0 = never
    uint32_t m_interval = kTrimInterval;
    bool m_slotsOn = false;               // the platform barrier is available
    ThreadSlots* m_threads = nullptr;     // registry of live slots, inside the pool lock
};

// ---- hot paths ----------------------------------------------------------------------------

inline ImPoolBlock* ImObjPool::TakeInline(int size) {
    if (size < 1 || size > kBuckets)
        return nullptr;
    Bucket& b = m_buckets[size - 1];
    if (b.count.load(std::memory_order_relaxed) == 0)
        return nullptr;
    b.lock.Lock();
    ImPoolBlock* block = b.head;
    if (block) {
        b.head = block->next;
        b.count.store(b.count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        block->next = nullptr;
    }
    b.lock.Unlock();
    return block;
}

// A return reads the clock on the bucket's first return, when its stamp predates the last trim,
// and on every kStampEvery-th return.
inline bool ImObjPool::NeedsStamp(Bucket& b) {
    if (--b.untilStamp <= 0)
        return true;
    const uint32_t lastTrim = m_lastTrim.load(std::memory_order_relaxed);
    return lastTrim != 0 && static_cast<int32_t>(lastTrim - b.lastTime) > 0;
}

inline bool ImObjPool::ReturnInline(ImPoolBlock* block, int reserved) {
    if (!block || m_closed.load(std::memory_order_relaxed))
        return false;
    const uint32_t size = block->size;
    if (size < 1 || size > static_cast<uint32_t>(kBuckets))
        return false;
    Bucket& b = m_buckets[size - 1];
    const int limit = b.limit - reserved;
    if (b.count.load(std::memory_order_relaxed) >= limit)
        return false;
    uint32_t now = 0;
    b.lock.Lock();
    const int count = b.count.load(std::memory_order_relaxed) + 1;
    // Repeated inside: shut-down closes before it drains each bucket under its lock.
    if (m_closed.load(std::memory_order_relaxed) || count > limit) {
        b.lock.Unlock();
        return false;
    }
    block->next = b.head;
    b.head = block;
    b.count.store(count, std::memory_order_relaxed);
    if (NeedsStamp(b))
        now = Stamp(b);
    if (count < b.lowMark)
        b.lowMark = count;
    b.lock.Unlock();
    if (now)
        MaybeTrim(now);
    return true;
}

inline ImPoolBlock* ImObjPool::ThreadSlots::Take(int size) {
    if (size < 1 || size > kBuckets)
        return nullptr;
    busy.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ImPoolBlock* block = nullptr;
    if (!revoked.load(std::memory_order_relaxed)) {
        block = slot[size - 1];
        slot[size - 1] = nullptr;
    }
    busy.store(0, std::memory_order_release);
    return block;
}

inline ImObjPool::ThreadSlots::PutResult ImObjPool::ThreadSlots::Put(ImPoolBlock* block) {
    const uint32_t size = block->size;
    if (size < 1 || size > static_cast<uint32_t>(kBuckets))
        return kNoSlot;
    busy.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    PutResult result = kNoSlot;
    if (!revoked.load(std::memory_order_relaxed)) {
        ImPoolBlock*& s = slot[size - 1];
        result = s ? kFull : kPut;
        if (!s)
            s = block;
    }
    busy.store(0, std::memory_order_release);
    return result;
}
