// Per-thread state of the allocator and the pool (library only).
//
// Each thread that allocates gets one ImThreadState on first use, made from the C heap and
// listed in a registry: its pool front cache (a small stack of free blocks per size), its
// leak-list shard and its share of the live-block count. The owner thread alone reads and writes
// its cache and its counter, without atomic read-modify-write operations; the counter is an
// atomic only so that the test hook may sum every thread's share while they run. When the
// thread ends, its cache goes back to the pool, its share is folded into the total of ended
// threads, and it is unlisted and freed. A thread that still allocates after its state was torn
// down (from another thread-local destructor) uses one shared state without a cache, whose
// counter is changed atomically.
#pragma once

#include "imobj/imdefs.h"

#include <atomic>
#include <cstdint>

struct ImPoolBlock;

struct ImThreadState {
    static constexpr int kSizes = 256;  // one cache slot per pool size 1..256

    // Free blocks of one size, linked by their next field; count <= ImObjPool::kCacheMax.
    struct Slot {
        ImPoolBlock* head;
        int count;
    };

    std::atomic<long long> live;  // blocks handed out minus blocks freed, on this thread
    uint32_t shard;               // leak-list shard of the blocks this thread tracks
    bool shared;                  // the shared state of torn-down threads: no cache
    bool closedSeen;              // the cache was freed after the pool closed
    ImThreadState* prev;          // registry links
    ImThreadState* next;
    Slot slots[kSizes];
};

// The calling thread's state; null before its first allocation.
inline thread_local ImThreadState* t_imThread IMOBJ_TLS_MODEL = nullptr;

// Makes, lists and returns the calling thread's state (or the shared one once torn down).
IMOBJ_LOCAL ImThreadState* ImThread_Attach();

// Whether the registry lists the state of a thread other than the calling one: some other thread
// that has used the allocator is still running.
IMOBJ_LOCAL bool ImThread_OthersListed();

inline ImThreadState& ImThread() {
    ImThreadState* s = t_imThread;
    return s ? *s : *ImThread_Attach();
}

// Adds delta to the thread's share of the live-block count.
inline void ImThread_CountLive(ImThreadState& s, long long delta) {
    if (s.shared)
        s.live.fetch_add(delta, std::memory_order_relaxed);
    else
        s.live.store(s.live.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}
inline void ImThread_CountLive(long long delta) { ImThread_CountLive(ImThread(), delta); }
