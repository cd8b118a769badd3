// The object memory pool (library only).
//
// 256 buckets, one per block size 1..256, each a stack of free pool blocks. A pool block is a
// tracked allocator block holding an ImPoolBlock header and then the payload; the pool hands out
// the payload. next is null while the block is in use.
//
// Locking. Every take and every return goes to the bucket of its size, and each bucket is changed
// only inside its own short spin lock: a take or a return costs one uncontended atomic exchange
// on its bucket's lock (and a plain release store to open it again), never a full critical
// section, and writes no pool-wide atomic. The emptiness, limit and closed tests are made first
// without the lock and repeated inside it. A waiter spins briefly on a plain read, pausing the
// core between reads, and then yields its time slice, so that a holder that lost the processor
// gets to run even when there are more threads than cores. The pool lock (a CImCS) serialises
// the operations that walk every bucket: trim and shut-down. Blocks are never freed inside a
// bucket lock. The total of cached bytes is derived from the counts (Bytes) rather than kept,
// so no pool-wide counter is written per block.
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
// After Shutdown every return is refused (the caller frees the block), the buckets stay empty,
// and the pool never touches the pool lock again, so late frees after unload are safe.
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

    ImObjPool() = default;
    ~ImObjPool();
    ImObjPool(const ImObjPool&) = delete;
    ImObjPool& operator=(const ImObjPool&) = delete;

    // A free block of exactly size bytes from the buckets, or null.
    ImPoolBlock* Take(int size);
    // Offers a block back to the buckets; false when refused (closed, null, size outside
    // 1..256, bucket full), and the caller then frees it.
    bool Return(ImPoolBlock* block);
    // Closes the pool and frees every cached block.
    void Shutdown();

    // Take and Return, inlined into the pooled allocation functions.
    inline ImPoolBlock* TakeInline(int size);
    inline bool ReturnInline(ImPoolBlock* block);

    // Counts for the test hooks: the free blocks of one bucket (0 outside 1..256), and their
    // payload bytes over every bucket.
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
    ImPoolBlock* DrainAll();

    Bucket m_buckets[kBuckets];
    CImCS m_lock;
    std::atomic<bool> m_closed{false};
    std::atomic<uint32_t> m_lastTrim{0};  // 0 = never
    uint32_t m_interval = kTrimInterval;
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

inline bool ImObjPool::ReturnInline(ImPoolBlock* block) {
    if (!block || m_closed.load(std::memory_order_relaxed))
        return false;
    const uint32_t size = block->size;
    if (size < 1 || size > static_cast<uint32_t>(kBuckets))
        return false;
    Bucket& b = m_buckets[size - 1];
    const int limit = b.limit;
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
