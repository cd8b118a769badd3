// The object memory pool and the pooled allocation functions.
#include "imos/impool.h"

#include "imobj/imload.h"
#include "imos/imleak.h"
#include "imos/imos_mem.h"
#include "imos/imos_testhooks.h"
#include "imos/imos_time.h"

#include <cstdlib>
#include <new>
#include <thread>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// The process-wide barrier behind the thread slots: afterwards every thread of the process has
// passed a full memory barrier. Registration answers whether the platform has one.
#if defined(__linux__)
bool RegisterHeavyBarrier() {
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}
void HeavyBarrier() { syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0); }
#else
bool RegisterHeavyBarrier() { return false; }
void HeavyBarrier() {}
#endif

// The calling thread's slots. On ELF, initial-exec keeps the hot path to one thread-pointer read.
#if defined(__ELF__)
#define IMPOOL_TLS_MODEL __attribute__((tls_model("initial-exec")))
#else
#define IMPOOL_TLS_MODEL
#endif
IMPOOL_TLS_MODEL thread_local ImObjPool::ThreadSlots* t_slots = nullptr;

// Gives the thread's slots back when the thread ends.
struct SlotsOwner {
    ~SlotsOwner() {
        ImObjPool::ThreadSlots* slots = t_slots;
        t_slots = nullptr;
        if (slots)
            slots->pool->ReleaseSlots(slots);
    }
};
thread_local SlotsOwner t_slotsOwner;

enum : int { kSlotsLive = 0, kSlotsRevoking = 1, kSlotsTaken = 2 };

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

// Moves the blocks of a slot array onto chain.
void CollectSlots(ImPoolBlock** slots, ImPoolBlock*& chain) {
    for (int i = 0; i < ImObjPool::kBuckets; ++i) {
        if (ImPoolBlock* block = slots[i]) {
            slots[i] = nullptr;
            block->next = chain;
            chain = block;
        }
    }
}

ImPoolBlock* BlockOf(void* payload) { return static_cast<ImPoolBlock*>(payload) - 1; }

}  // namespace

void ImObjPool::SpinLock::Wait() {
    // Bucket sections are a handful of instructions: spin briefly on a plain read, then let the
    // holder run.
    for (int i = 0; i < 64; ++i)
        if (!m_busy.load(std::memory_order_relaxed))
            return;
    std::this_thread::yield();
}

ImObjPool::ImObjPool() : m_slotsOn(RegisterHeavyBarrier()) {}

ImObjPool::~ImObjPool() {
    m_closed.store(true);
    FreeChain(RevokeAllSlots());
    FreeChain(DrainAll());
}

ImPoolBlock* ImObjPool::Take(int size) { return TakeInline(size); }

bool ImObjPool::Return(ImPoolBlock* block) { return ReturnInline(block, 0); }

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
    FreeChain(RevokeAllSlots());
    FreeChain(DrainAll());
}

// ---- thread slots -------------------------------------------------------------------------

// Inside the pool lock (or at destruction). Every registered thread stops using its slots; their
// blocks are returned for freeing and the registry is emptied. An owner that sees kSlotsTaken
// frees its slot array without the pool.
ImPoolBlock* ImObjPool::RevokeAllSlots() {
    ThreadSlots* list = m_threads;
    m_threads = nullptr;
    if (!list)
        return nullptr;
    for (ThreadSlots* s = list; s; s = s->next)
        s->revoked.store(kSlotsRevoking, std::memory_order_relaxed);
    // Every owner now either was inside its slots (and is seen busy) or will see the revocation.
    HeavyBarrier();
    ImPoolBlock* chain = nullptr;
    for (ThreadSlots* s = list; s;) {
        ThreadSlots* next = s->next;
        while (s->busy.load(std::memory_order_acquire))
            std::this_thread::yield();
        CollectSlots(s->slot, chain);
        s->next = s->prev = nullptr;
        s->revoked.store(kSlotsTaken, std::memory_order_release);  // the owner may free s now
        s = next;
    }
    return chain;
}

ImObjPool::ThreadSlots* ImObjPool::Slots() {
    if (ThreadSlots* s = t_slots)
        return s;
    if (!m_slotsOn || m_closed.load(std::memory_order_relaxed))
        return nullptr;
    return NewSlots();
}

ImObjPool::ThreadSlots* ImObjPool::NewSlots() {
    void* memory = std::malloc(sizeof(ThreadSlots));
    if (!memory)
        return nullptr;
    ThreadSlots* s = new (memory) ThreadSlots;
    s->pool = this;
    {
        CImAutoLock guard(m_lock);
        if (m_closed.load(std::memory_order_relaxed)) {
            s->~ThreadSlots();
            std::free(memory);
            return nullptr;
        }
        s->next = m_threads;
        if (m_threads)
            m_threads->prev = s;
        m_threads = s;
    }
    (void)&t_slotsOwner;  // registers the thread-end hook
    t_slots = s;
    return s;
}

void ImObjPool::ReleaseSlots(ThreadSlots* s) {
    ImPoolBlock* chain = nullptr;
    if (s->revoked.load(std::memory_order_acquire) != kSlotsTaken) {
        // Not taken back yet, so the pool is alive (shut-down takes them inside the lock).
        CImAutoLock guard(m_lock);
        if (s->revoked.load(std::memory_order_relaxed) == kSlotsLive) {
            if (s->prev)
                s->prev->next = s->next;
            else
                m_threads = s->next;
            if (s->next)
                s->next->prev = s->prev;
            CollectSlots(s->slot, chain);
        }
    }
    s->~ThreadSlots();
    std::free(s);
    while (chain) {
        ImPoolBlock* next = chain->next;
        chain->next = nullptr;
        if (!ReturnInline(chain, 0))
            IM_FreeMemory(chain);
        chain = next;
    }
}

// ---- counts -------------------------------------------------------------------------------

int ImObjPool::BucketCount(int size) {
    Bucket& b = m_buckets[size - 1];
    b.lock.Lock();
    const int count = b.count.load(std::memory_order_relaxed);
    b.lock.Unlock();
    return count;
}

int ImObjPool::Count(int size) {
    if (size < 1 || size > kBuckets)
        return 0;
    const ThreadSlots* s = t_slots;
    const bool inSlot = s && !s->revoked.load(std::memory_order_relaxed) && s->slot[size - 1];
    return BucketCount(size) + (inSlot ? 1 : 0);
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
        ImObjPool::ThreadSlots* slots = t_slots;
        ImPoolBlock* block = slots ? slots->Take(size) : nullptr;
        if (!block)
            block = Pool().TakeInline(size);
        if (block) {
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
    ImObjPool& pool = Pool();
    int reserved = 0;
    ImObjPool::ThreadSlots* slots = t_slots;
    if (!slots)
        slots = pool.Slots();
    if (slots) {
        const ImObjPool::ThreadSlots::PutResult put = slots->Put(block);
        if (put == ImObjPool::ThreadSlots::kPut)
            return;
        reserved = put == ImObjPool::ThreadSlots::kFull ? 1 : 0;
    }
    if (!pool.ReturnInline(block, reserved))
        IM_FreeMemory(block);
}

int IMOS_PoolCount(int size) { return Pool().Count(size); }

unsigned long long IMOS_PoolBytes() { return Pool().Bytes(); }
