// The object memory pool, the per-thread state and the pooled allocation functions.
#include "imos/impool.h"

#include "imos/imosload.h"
#include "imos/imleak.h"
#include "imos/imos_mem.h"
#include "imos/imos_testhooks.h"
#include "imos/imos_time.h"
#include "imos/imthreadexit.h"

#include <cstdlib>

namespace {

uint32_t Tick() { return imTime().GetTick(); }

// Signed distance from then to now, right across the 32-bit wrap.
int32_t Since(uint32_t now, uint32_t then) { return static_cast<int32_t>(now - then); }

// Frees a chain of pool blocks linked by next. These are free blocks (their owners freed them
// already), so the live count does not change.
void FreeChain(ImPoolBlock* chain) {
    while (chain) {
        ImPoolBlock* next = ImPool_NextOf(chain);
        ImAlloc_Release(chain);
        chain = next;
    }
}

ImPoolBlock* BlockOf(void* payload) { return static_cast<ImPoolBlock*>(payload) - 1; }

// The load-time pool, looked up once (a racing first lookup stores the same address).
std::atomic<ImObjPool*> g_pool{nullptr};

inline ImObjPool& Pool() {
    ImObjPool* pool = g_pool.load(std::memory_order_relaxed);
    if (!pool) {
        pool = &ImOs_Pool();
        g_pool.store(pool, std::memory_order_relaxed);
    }
    return *pool;
}

}  // namespace

// ---- per-thread state ---------------------------------------------------------------------

namespace {

// The registry of live thread states, and the live-block share of the threads that ended.
ImSpinLock g_registryLock;
ImThreadState* g_registry = nullptr;
long long g_endedLive = 0;  // inside g_registryLock
std::atomic<uint32_t> g_nextShard{0};

// The state of threads whose own state is gone (or could not be made): no cache, and its
// counter is changed atomically because every such thread shares it.
ImThreadState g_sharedState = {{0}, 0, true, false, nullptr, nullptr, {}};

void Unlist(ImThreadState* s) {
    ImSpinGuard guard(g_registryLock);
    if (s->prev)
        s->prev->next = s->next;
    else
        g_registry = s->next;
    if (s->next)
        s->next->prev = s->prev;
    g_endedLive += s->live.load(std::memory_order_relaxed);
}

}  // namespace

// Tears the thread's state down when the thread ends (imos/imthreadexit.h).
void ImThread_Detach(ImThreadState* s) {
    Pool().ReleaseCache(*s);
    ImLeak_ThreadEnds();
    t_imThread = &g_sharedState;  // from here on this thread allocates through the shared state
    Unlist(s);
    std::free(s);
}

ImThreadState* ImThread_Attach() {
    if (ImThreadState* s = t_imThread)
        return s;
    // Zeroed: an empty cache, a zero count; made from the C heap so that making it allocates
    // nothing of the library's own.
    ImThreadState* s = static_cast<ImThreadState*>(std::calloc(1, sizeof(ImThreadState)));
    if (!s) {
        t_imThread = &g_sharedState;
        return t_imThread;
    }
    s->shard = g_nextShard.fetch_add(1, std::memory_order_relaxed);
    {
        ImSpinGuard guard(g_registryLock);
        s->next = g_registry;
        if (g_registry)
            g_registry->prev = s;
        g_registry = s;
    }
    ImThreadExit_Watch(s);
    t_imThread = s;
    return s;
}

bool ImThread_OthersListed() {
    const ImThreadState* self = t_imThread;
    ImSpinGuard guard(g_registryLock);
    return g_registry && (g_registry != self || g_registry->next);
}

void ImPool_FreeCache(ImThreadState& s) {
    for (ImThreadState::Slot& slot : s.slots) {
        ImPoolBlock* chain = slot.head;
        slot.head = nullptr;
        slot.count = 0;
        FreeChain(chain);
    }
}

// ---- buckets ------------------------------------------------------------------------------

ImObjPool::~ImObjPool() {
    m_closed.store(true);
    FreeChain(DrainAll());
}

// A take that the cache could not serve: one block from the bucket. Once the pool is closed the
// thread's cache is freed and nothing is taken.
ImPoolBlock* ImObjPool::TakeFromBucket(int size) {
    if (Closed()) {
        ImThreadState& s = ImThread();
        if (!s.closedSeen && !s.shared) {
            s.closedSeen = true;
            ImPool_FreeCache(s);
        }
        return nullptr;
    }
    Bucket& b = m_buckets[size - 1];
    if (b.count.load(std::memory_order_relaxed) == 0)
        return nullptr;
    b.lock.Lock();
    ImPoolBlock* block = b.head;
    if (block) {
        ImPool_Wake(block);
        b.head = block->next;
        b.count.store(b.count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        block->next = nullptr;
    }
    b.lock.Unlock();
    return block;
}

// A return that the cache could not keep: the cache is full (its older half moves to the
// bucket), the thread has no cache (the block goes to the bucket), or the pool is closed.
bool ImObjPool::ReturnSlow(ImThreadState& s, ImPoolBlock* block) {
    if (Closed()) {
        if (!s.closedSeen && !s.shared) {
            s.closedSeen = true;
            ImPool_FreeCache(s);
        }
        return false;
    }
    Bucket& b = m_buckets[block->size - 1];
    if (b.count.load(std::memory_order_relaxed) >= b.limit)
        return false;
    if (s.shared) {
        block->next = nullptr;
        ImPool_Rest(block);
        return PutChain(b, block, 1) == nullptr;
    }
    // Keep the kCacheMax / 2 most recent blocks; the older ones go to the bucket.
    ImThreadState::Slot& slot = s.slots[block->size - 1];
    ImPoolBlock* keepTail = slot.head;
    for (int i = 1; i < kCacheMax / 2; ++i)
        keepTail = ImPool_NextOf(keepTail);
    ImPoolBlock* older = ImPool_NextOf(keepTail);
    ImPool_SetNext(keepTail, nullptr);
    slot.count = kCacheMax / 2;
    FreeChain(PutChain(b, older, kCacheMax - kCacheMax / 2));
    block->next = slot.head;
    slot.head = block;
    ++slot.count;
    ImPool_Rest(block);
    return true;
}

ImPoolBlock* ImObjPool::PutChain(Bucket& b, ImPoolBlock* chain, int n) {
    uint32_t now = 0;
    b.lock.Lock();
    const int count = b.count.load(std::memory_order_relaxed);
    int room = Closed() ? 0 : b.limit - count;
    int k = 0;
    while (chain && k < room && k < n) {
        ImPoolBlock* next = ImPool_NextOf(chain);
        ImPool_SetNext(chain, b.head);
        b.head = chain;
        chain = next;
        ++k;
    }
    if (k > 0) {
        b.count.store(count + k, std::memory_order_relaxed);
        if (count + 1 < b.lowMark)  // the smallest count this return passed through
            b.lowMark = count + 1;
        now = Tick();
        b.lastTime = now;
    }
    b.lock.Unlock();
    if (now)
        MaybeTrim(now);
    return chain;
}

void ImObjPool::FlushCache(ImThreadState& s) {
    if (s.shared)
        return;
    for (int i = 0; i < kBuckets; ++i) {
        ImThreadState::Slot& slot = s.slots[i];
        if (!slot.head)
            continue;
        ImPoolBlock* chain = slot.head;
        const int n = slot.count;
        slot.head = nullptr;
        slot.count = 0;
        FreeChain(PutChain(m_buckets[i], chain, n));
    }
}

void ImObjPool::ReleaseCache(ImThreadState& s) {
    if (Closed())
        ImPool_FreeCache(s);
    else
        FlushCache(s);
}

void ImObjPool::MaybeTrim(uint32_t now) {
    const uint32_t last = m_lastTrim.load(std::memory_order_relaxed);
    if (last != 0 && now - last <= m_interval)
        return;
    ImPoolBlock* freed;
    {
        CImAutoLock guard(m_lock);
        if (Closed())
            return;
        // Decided with a tick read under the pool lock, so trims are ordered by their ticks.
        freed = Trim(Tick());
    }
    FreeChain(freed);
}

// Inside the pool lock. Returns the blocks to free.
ImPoolBlock* ImObjPool::Trim(uint32_t now) {
    const uint32_t last = m_lastTrim.load(std::memory_order_relaxed);
    if (last == 0) {
        m_lastTrim.store(now, std::memory_order_relaxed);
        return nullptr;
    }
    if (now - last <= m_interval)
        return nullptr;
    m_lastTrim.store(now, std::memory_order_relaxed);
    ImPoolBlock* freed = nullptr;
    for (Bucket& b : m_buckets) {
        ImPoolBlock* chain = TrimBucket(b, now);
        while (chain) {
            ImPoolBlock* next = ImPool_NextOf(chain);
            ImPool_SetNext(chain, freed);
            freed = chain;
            chain = next;
        }
    }
    return freed;
}

// Takes the blocks this trim gives back off the head of one bucket.
ImPoolBlock* ImObjPool::TrimBucket(Bucket& b, uint32_t now) {
    if (b.count.load(std::memory_order_relaxed) == 0)
        return nullptr;
    b.lock.Lock();
    const int c = b.count.load(std::memory_order_relaxed);
    ImPoolBlock* chain = nullptr;
    if (c > 0) {
        int n;
        if (Since(now, b.lastTime) > static_cast<int32_t>(m_interval)) {
            n = (c + 1) / 2;  // idle: about half
        } else {
            n = (c + 2) / 3;  // busy: about a third, nothing when it grew since the low mark
            if (c != b.lowMark && c - b.lowMark >= n)
                n = 0;
        }
        int left = c;
        ImPoolBlock* last = nullptr;
        while (n-- > 0 && b.head) {
            ImPoolBlock* taken = b.head;
            b.head = ImPool_NextOf(taken);
            if (last)
                ImPool_SetNext(last, taken);
            else
                chain = taken;
            last = taken;
            --left;
        }
        if (last)
            ImPool_SetNext(last, nullptr);
        if (!b.head)
            left = 0;
        b.count.store(left, std::memory_order_relaxed);
        b.lowMark = left;
    }
    b.lock.Unlock();
    return chain;
}

// Empties every bucket; returns the blocks to free.
ImPoolBlock* ImObjPool::DrainAll() {
    ImPoolBlock* all = nullptr;
    for (Bucket& b : m_buckets) {
        b.lock.Lock();
        ImPoolBlock* chain = b.head;
        b.head = nullptr;
        b.count.store(0, std::memory_order_relaxed);
        b.lock.Unlock();
        while (chain) {
            ImPoolBlock* next = ImPool_NextOf(chain);
            ImPool_SetNext(chain, all);
            all = chain;
            chain = next;
        }
    }
    return all;
}

void ImObjPool::Shutdown() {
    m_closed.store(true);
    {
        CImAutoLock guard(m_lock);
        FreeChain(DrainAll());
    }
    ImThreadState* s = t_imThread;
    if (s && !s->shared) {
        s->closedSeen = true;
        ImPool_FreeCache(*s);
    }
}

// The caches of other threads still listed stay untouched: their owners may be using them right
// now, without a lock, and free them at their next pool call or when they end.
void ImObjPool::CloseAtExit() { Shutdown(); }

// ---- counts -------------------------------------------------------------------------------

int ImObjPool::Count(int size) {
    if (size < 1 || size > kBuckets)
        return 0;
    Bucket& b = m_buckets[size - 1];
    b.lock.Lock();
    const int count = b.count.load(std::memory_order_relaxed);
    b.lock.Unlock();
    return count;
}

unsigned long long ImObjPool::Bytes() {
    unsigned long long total = 0;
    for (int size = 1; size <= kBuckets; ++size)
        total += static_cast<unsigned long long>(Count(size)) * static_cast<unsigned>(size);
    return total;
}

// ---- pooled allocation --------------------------------------------------------------------

namespace {

// A new pool unit holding the pool header and size payload bytes: carved from the thread's run
// for sizes the pool keeps, a tracked block for the others.
void* NewPoolBlock(int size, const char* file) {
    const size_t bytes = sizeof(ImPoolBlock) + static_cast<size_t>(size);
    void* unit = size >= 1 && size <= ImObjPool::kBuckets ? ImAlloc_RunUnit(bytes, size - 1, file)
                                                          : ImAlloc_Tracked(bytes, file, 0);
    if (!unit)
        return nullptr;
    ImPoolBlock* block = static_cast<ImPoolBlock*>(unit);
    block->next = nullptr;
    block->size = static_cast<uint32_t>(size);
    block->reserved = 0;
    return block + 1;
}

}  // namespace

void* ImObj_MemAlloc(int size, const char* file) {
    if (size < 0) {
        ImAlloc_WriteLine("nSize <= 0\r\n", 307);
        return nullptr;
    }
    // An armed failure hook skips the pool, so that the failing request reaches the heap.
    if (!ImAlloc_FailPending()) {
        if (ImPoolBlock* block = Pool().Take(size)) {
            ImAlloc_CountRequest();
            ImThread_CountLive(1);
            if (ImAlloc_IsPoolUnit(block))
                ImAlloc_Retag(block, file, 0);
            return block + 1;
        }
    }
    return NewPoolBlock(size, file);
}

void ImObj_MemFree(void* p) {
    if (!p)
        return;
    // A block of the allocator carries its own tag right in front of it; in front of a pool
    // block's payload lies the pool header, whose size and reserved fields never read as the
    // payload's address. Only then are the 32 bytes in front of p read as a pool unit.
    ImPoolBlock* block = BlockOf(p);
    if (ImAlloc_IsBlock(p) || !ImAlloc_IsPoolUnit(block)) {
        IM_FreeMemory(p);  // a plain or tracked block, or reported as unknown
        return;
    }
    ImThread_CountLive(-1);
    if (!Pool().Return(block))
        ImAlloc_Release(block);
}

int IMOS_PoolCount(int size) { return Pool().Count(size); }

unsigned long long IMOS_PoolBytes() { return Pool().Bytes(); }

void IMOS_PoolFlushCache() { Pool().FlushCache(ImThread()); }

long long IMOS_LiveBlockCount() {
    ImSpinGuard guard(g_registryLock);
    long long total = g_endedLive + g_sharedState.live.load(std::memory_order_relaxed);
    for (ImThreadState* s = g_registry; s; s = s->next)
        total += s->live.load(std::memory_order_relaxed);
    return total;
}
