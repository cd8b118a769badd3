// The object memory pool and the pooled allocation functions.
#include "imos/impool.h"

#include "imobj/imload.h"
#include "imos/imleak.h"
#include "imos/imos_mem.h"
#include "imos/imos_testhooks.h"
#include "imos/imos_time.h"

#include <thread>

#if defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
#include <intrin.h>
#endif

namespace {

// Tells the core that this is a spin-wait loop: it saves power and gives a hyperthread sibling
// (perhaps the lock's holder) the execution resources.
inline void CpuRelax() {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    __builtin_ia32_pause();
#elif defined(__GNUC__) && defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#elif defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
    _mm_pause();
#endif
}

uint32_t Tick() { return imTime().GetTick(); }

// Signed distance from then to now, right across the 32-bit wrap.
int32_t Since(uint32_t now, uint32_t then) { return static_cast<int32_t>(now - then); }

// Frees a chain of pool blocks linked by next.
void FreeChain(ImPoolBlock* chain) {
    while (chain) {
        ImPoolBlock* next = chain->next;
        IM_FreeMemory(chain);
        chain = next;
    }
}

ImPoolBlock* BlockOf(void* payload) { return static_cast<ImPoolBlock*>(payload) - 1; }

}  // namespace

// Called after a failed exchange. A bucket section is a handful of instructions, so a running
// holder opens the lock within a few pauses (one pause lasts from a few to about 150 cycles,
// depending on the core). A holder that does not has most likely lost its processor (more
// threads than cores), and spinning on would only keep it off; so the waiter then gives its
// time slice away (sched_yield on POSIX). Under contention an early yield also pays on many
// cores: the waiters stop pulling the lock's cache line away from the holder. Lock retries the
// exchange either way.
void ImObjPool::SpinLock::Wait() {
    constexpr int kSpins = 4;
    for (int i = 0; i < kSpins; ++i) {
        CpuRelax();
        if (!m_busy.load(std::memory_order_relaxed))
            return;
    }
    std::this_thread::yield();
}

ImObjPool::~ImObjPool() {
    m_closed.store(true);
    FreeChain(DrainAll());
}

ImPoolBlock* ImObjPool::Take(int size) { return TakeInline(size); }

bool ImObjPool::Return(ImPoolBlock* block) { return ReturnInline(block); }

// Stamps the bucket (inside its lock); the tick read, for the trim check after the lock.
uint32_t ImObjPool::Stamp(Bucket& b) {
    const uint32_t now = Tick();
    b.lastTime = now;
    b.untilStamp = kStampEvery;
    return now;
}

void ImObjPool::MaybeTrim(uint32_t now) {
    const uint32_t last = m_lastTrim.load(std::memory_order_relaxed);
    if (last != 0 && now - last <= m_interval)
        return;
    ImPoolBlock* freed;
    {
        CImAutoLock guard(m_lock);
        if (m_closed.load(std::memory_order_relaxed))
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
            ImPoolBlock* next = chain->next;
            chain->next = freed;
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
        ImPoolBlock** tail = &chain;
        while (n-- > 0 && b.head) {
            *tail = b.head;
            tail = &b.head->next;
            b.head = b.head->next;
            --left;
        }
        *tail = nullptr;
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
            ImPoolBlock* next = chain->next;
            chain->next = all;
            all = chain;
            chain = next;
        }
    }
    return all;
}

void ImObjPool::Shutdown() {
    m_closed.store(true);
    CImAutoLock guard(m_lock);
    FreeChain(DrainAll());
}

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

// The load-time pool, looked up once (a racing first lookup stores the same address).
std::atomic<ImObjPool*> g_pool{nullptr};

inline ImObjPool& Pool() {
    ImObjPool* pool = g_pool.load(std::memory_order_relaxed);
    if (!pool) {
        pool = &ImLoad_Pool();
        g_pool.store(pool, std::memory_order_relaxed);
    }
    return *pool;
}

// A new tracked block holding the pool header and size payload bytes.
void* NewPoolBlock(int size, const char* file) {
    void* unit = ImAlloc_Tracked(sizeof(ImPoolBlock) + static_cast<size_t>(size), file, 0);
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
        if (ImPoolBlock* block = Pool().TakeInline(size)) {
            ImAlloc_CountRequest();
            if (ImAlloc_IsTracked(block))
                ImAlloc_Retag(block, file, 0);
            return block + 1;
        }
    }
    return NewPoolBlock(size, file);
}

void ImObj_MemFree(void* p) {
    if (!p)
        return;
    ImPoolBlock* block = BlockOf(p);
    if (!ImAlloc_IsTracked(block)) {
        IM_FreeMemory(p);  // not a pool block: reported as unknown unless it is a plain block
        return;
    }
    if (!Pool().ReturnInline(block))
        IM_FreeMemory(block);
}

int IMOS_PoolCount(int size) { return Pool().Count(size); }

unsigned long long IMOS_PoolBytes() { return Pool().Bytes(); }
