// The tracked allocator: tagged blocks, the leak list and its report, the allocator's failure
// lines and the failure-injection hook.
#include "imos/imleak.h"

#include "imobj/imload.h"
#include "imos/imfile.h"
#include "imos/imlog_i.h"
#include "imos/imos_mem.h"
#include "imos/imos_path.h"
#include "imos/imos_sync.h"
#include "imos/imos_testhooks.h"
#include "imos/imos_time.h"
#include "imos/imspinlock.h"
#include "imos/imthread.h"
#include "imstructs.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

im_new_param_flag g_new_flag;
std::atomic<int> g_imFailAfter{-1};

namespace {

constexpr size_t kTrackedOverhead = sizeof(ImTrackHdr) + sizeof(ImMemTag);
// The tag records 32 bits of size, and size plus both headers must not wrap.
constexpr size_t kMaxRequest =
    SIZE_MAX - kTrackedOverhead < UINT32_MAX ? SIZE_MAX - kTrackedOverhead : UINT32_MAX;

// ---- failure injection --------------------------------------------------------------------

// Counts one request; true when the hook fails this one (and switches itself off).
bool HookFires() {
    int n = g_imFailAfter.load(std::memory_order_relaxed);
    while (n >= 0) {
        if (g_imFailAfter.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
            return n == 0;
    }
    return false;
}

thread_local unsigned t_failures = 0;

void* HeapGet(size_t bytes) {
    void* p = HookFires() ? nullptr : std::malloc(bytes);
    if (!p)
        ++t_failures;
    return p;
}

// ---- line writer --------------------------------------------------------------------------

thread_local int t_writingLine = 0;

// The leak file of the day: log directory + "leak(Y-M-D).log", with its directory created and
// every backslash turned into '/'.
void LeakFilePath(IMSTR<char>& path) {
    ImDateTime now;
    imTime().GetNow(now);
    char name[64];
    const int len =
        std::snprintf(name, sizeof name, "leak(%d-%d-%d).log", now.wYear, now.wMonth, now.wDay);
    IMOS_GetLogDir(path, IMPTR<char>(name, len));
    IMPTR<char> parent;
    IMOS_GetParentDir(path, parent);
    IMOS_CreateDir(parent, nullptr);
    for (int i = 0; i < path.GetLength(); ++i)
        if (path.m_data[i] == '\\')
            path.m_data[i] = '/';
}

void WriteLineNow(const char* text, int n) {
    char number[16] = "";
    if (n >= 0) {
        std::snprintf(number, sizeof number, "[%d]", n);
        CImOutput::Print(number);
    }
    CImOutput::Print(text);
    IMSTR<char> path;
    LeakFilePath(path);
    if (path.IsEmpty())
        return;
    std::FILE* file = ImFile_Open(path.m_data, "ab");
    if (!file)
        return;
    if (n >= 0)
        std::fputs(number, file);
    std::fwrite(text, 1, std::strlen(text), file);
    std::fclose(file);
}

// Formats one line into a plain block and writes it without a number; dropped when it cannot be
// formatted.
__attribute__((format(printf, 1, 2))) void WriteFormatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int len = std::vsnprintf(nullptr, 0, format, args);
    IMSTR<char> line;
    if (len > 0 && line.Alloc(len))
        std::vsnprintf(line.m_data, static_cast<size_t>(len) + 1, format, again);
    va_end(again);
    va_end(args);
    if (!line.IsEmpty())
        ImAlloc_WriteLine(line.m_data, -1);
}

// ---- blocks -------------------------------------------------------------------------------

void* FillTag(ImMemTag* tag, size_t size, uint32_t kind) {
    tag->size = static_cast<uint32_t>(size);
    tag->kind = kind;
    tag->self = tag + 1;
    return tag + 1;
}

// Returns a unit to the heap; the self pointer is cleared first, so a second free of the same
// pointer is far more likely to be caught as unknown than to free twice.
void ReleaseUnit(void* unit, ImMemTag* tag) {
    tag->self = nullptr;
    std::free(unit);
}

ImTrackHdr* TrackedUnit(size_t size) {
    ImTrackHdr* unit =
        size <= kMaxRequest ? static_cast<ImTrackHdr*>(HeapGet(size + kTrackedOverhead)) : nullptr;
    if (!unit)
        ImAlloc_WriteLine("pUnit == NULL\r\n", 321);
    return unit;
}

void ReportUnknown(void* p) {
    char text[64];
    std::snprintf(
        text, sizeof text, "free unknown memory 0x%llx\n",
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    IMOS_ReportInfo(text, "imos/imlog_i", 25);
}

}  // namespace

// ---- leak managers ------------------------------------------------------------------------

namespace {

constexpr int kLeakShards = 16;

struct alignas(64) ImLeakShard {
    ImSpinLock lock;
    ImTrackHdr* head = nullptr;  // newest
    int count = 0;
};

// The listing order of tracked headers over every shard. Taken with a load and a store, not a
// read-modify-write: a listing that happens after another (on one thread, or across threads that
// synchronised) reads the other's store or a later one and so gets a higher order; only listings
// that race each other, and so have no order of their own, may share a value.
std::atomic<uint64_t> g_listingOrder{0};

uint64_t NextListingOrder() {
    const uint64_t order = g_listingOrder.load(std::memory_order_relaxed) + 1;
    g_listingOrder.store(order, std::memory_order_relaxed);
    return order;
}

}  // namespace

// The leak list without a lock. Constant-initialised and trivially destructible, so it works
// at any time from load to the very end of the process.
class CImMemMgrChkLeak {
public:
    constexpr CImMemMgrChkLeak() = default;

    // Writes every listed block as a leak, newest first over all shards, and frees it; nothing
    // when the list is empty.
    virtual void Report();
    virtual void Add(ImTrackHdr* unit, const char* file);
    virtual void Remove(ImTrackHdr* unit);
    virtual int Count();

    // Takes over other's list, leaving other empty.
    void TakeList(CImMemMgrChkLeak& other) {
        for (int i = 0; i < kLeakShards; ++i) {
            m_shards[i].head = other.m_shards[i].head;
            m_shards[i].count = other.m_shards[i].count;
            other.m_shards[i].head = nullptr;
            other.m_shards[i].count = 0;
        }
    }

protected:
    // The calling thread's shard, which lists the blocks it tracks.
    static uint32_t OwnShard() { return ImThread().shard % kLeakShards; }
    // Lists unit first in its shard (unit->shard says which).
    void Link(ImTrackHdr* unit, const char* file);
    void Unlink(ImTrackHdr* unit);

    ImLeakShard m_shards[kLeakShards];

private:
    static void WriteLeak(const ImTrackHdr* unit);
};

// The same list, each operation inside the lock of the shard it changes.
class CImMemMgrChkLeakCS final : public CImMemMgrChkLeak {
public:
    constexpr CImMemMgrChkLeakCS() = default;

    void Report() override {
        for (ImLeakShard& shard : m_shards)
            shard.lock.Lock();
        CImMemMgrChkLeak::Report();
        for (ImLeakShard& shard : m_shards)
            shard.lock.Unlock();
    }
    void Add(ImTrackHdr* unit, const char* file) override {
        if (!unit) {
            CImMemMgrChkLeak::Add(unit, file);
            return;
        }
        unit->shard = OwnShard();
        ImSpinGuard guard(m_shards[unit->shard].lock);
        Link(unit, file);
    }
    void Remove(ImTrackHdr* unit) override {
        ImSpinGuard guard(m_shards[unit->shard].lock);
        Unlink(unit);
    }
    int Count() override {
        int total = 0;
        for (ImLeakShard& shard : m_shards) {
            ImSpinGuard guard(shard.lock);
            total += shard.count;
        }
        return total;
    }
};

void CImMemMgrChkLeak::Link(ImTrackHdr* unit, const char* file) {
    ImLeakShard& shard = m_shards[unit->shard];
    if (file && *file)
        unit->file = file;
    unit->order = NextListingOrder();
    unit->older = shard.head;
    unit->newer = nullptr;
    if (shard.head)
        shard.head->newer = unit;
    shard.head = unit;
    ++shard.count;
}

void CImMemMgrChkLeak::Unlink(ImTrackHdr* unit) {
    ImLeakShard& shard = m_shards[unit->shard];
    if (unit->newer)
        unit->newer->older = unit->older;
    if (unit->older)
        unit->older->newer = unit->newer;
    if (shard.head == unit)
        shard.head = unit->older;
    unit->newer = unit->older = nullptr;
    --shard.count;
}

void CImMemMgrChkLeak::Add(ImTrackHdr* unit, const char* file) {
    if (!unit) {
        ImAlloc_WriteLine("pUnit == NULL\r\n", 206);
        return;
    }
    unit->shard = OwnShard();
    Link(unit, file);
}

void CImMemMgrChkLeak::Remove(ImTrackHdr* unit) { Unlink(unit); }

int CImMemMgrChkLeak::Count() {
    int total = 0;
    for (const ImLeakShard& shard : m_shards)
        total += shard.count;
    return total;
}

void CImMemMgrChkLeak::WriteLeak(const ImTrackHdr* unit) {
    const ImMemTag* tag = reinterpret_cast<const ImMemTag*>(unit + 1);
    const int size = static_cast<int>(tag->size);
    void* data = const_cast<ImMemTag*>(tag + 1);
    if (unit->file && *unit->file)
        WriteFormatted("%s(%d) len = %d , ponter = %p\r\n", unit->file, unit->line, size, data);
    else
        WriteFormatted("len = %d , ponter = %p\r\n", size, data);
}

void CImMemMgrChkLeak::Report() {
    const int total = CImMemMgrChkLeak::Count();
    if (total == 0)
        return;
    WriteFormatted("memory leak:%d ,time = %llu\r\n", total,
                   static_cast<unsigned long long>(imTime().GetNowNum()));
    // Each shard is newest first: the next line is the newest of the shards' heads.
    for (;;) {
        ImTrackHdr* newest = nullptr;
        for (const ImLeakShard& shard : m_shards)
            if (shard.head && (!newest || shard.head->order > newest->order))
                newest = shard.head;
        if (!newest)
            break;
        Unlink(newest);
        WriteLeak(newest);
        ReleaseUnit(newest, reinterpret_cast<ImMemTag*>(newest + 1));
    }
}

namespace {

CImMemMgrChkLeakCS g_lockedMgr;
CImMemMgrChkLeak g_plainMgr;
std::atomic<CImMemMgrChkLeak*> g_leakMgr{&g_lockedMgr};

CImMemMgrChkLeak& LeakMgr() { return *g_leakMgr.load(std::memory_order_acquire); }

void TrackedFree(void* p) {
    if (!p) {
        ImAlloc_WriteLine("p == NULL\r\n", 381);
        return;
    }
    if (!ImAlloc_IsTracked(p)) {
        ImAlloc_WriteLine("pUnit == NULL\r\n", 387);
        return;
    }
    ImTrackHdr* unit = ImAlloc_HeaderOf(p);
    LeakMgr().Remove(unit);
    ReleaseUnit(unit, ImAlloc_TagOf(p));
}

}  // namespace

// ---- internal interface -------------------------------------------------------------------

void ImAlloc_WriteLine(const char* text, int n) {
    if (!text || !*text || t_writingLine)
        return;
    t_writingLine = 1;
    WriteLineNow(text, n);
    t_writingLine = 0;
}

void* ImAlloc_Plain(size_t size) {
    if (size == 0) {
        ImAlloc_WriteLine("nSize <= 0\r\n", 307);
        return nullptr;
    }
    ImMemTag* tag =
        size <= kMaxRequest ? static_cast<ImMemTag*>(HeapGet(size + sizeof(ImMemTag))) : nullptr;
    if (!tag) {
        ImAlloc_WriteLine("pTag == NULL\r\n", 335);
        return nullptr;
    }
    ImThread_CountLive(1);
    return FillTag(tag, size, IM_KIND_PLAIN);
}

void* ImAlloc_Tracked(size_t size, const char* file, int line) {
    if (size == 0) {
        ImAlloc_WriteLine("nSize <= 0\r\n", 353);
        return nullptr;
    }
    ImTrackHdr* unit = TrackedUnit(size);
    void* ret =
        unit ? FillTag(reinterpret_cast<ImMemTag*>(unit + 1), size, IM_KIND_TRACKED) : nullptr;
    if (!ret || !unit) {
        ImAlloc_WriteLine("pRet == NULL || pUnit == NULL\r\n", 364);
        return nullptr;
    }
    unit->newer = unit->older = nullptr;
    unit->line = line;
    unit->file = nullptr;
    LeakMgr().Add(unit, file);
    ImThread_CountLive(1);
    return ret;
}

unsigned ImAlloc_FailuresOnThread() { return t_failures; }

void ImAlloc_CountArmed() {
    int n = g_imFailAfter.load(std::memory_order_relaxed);
    while (n > 0 && !g_imFailAfter.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
    }
}

void ImLeak_ReportAtExit() {
    {
        CImAutoLock guard(ImLoad_AllocLock());
        g_lockedMgr.Report();
        g_plainMgr.TakeList(g_lockedMgr);
        g_leakMgr.store(&g_plainMgr, std::memory_order_release);
    }
    g_plainMgr.Report();
}

// ---- exported -----------------------------------------------------------------------------

void* IM_AllocMemory(unsigned size, const char* file, int line, unsigned flags) {
    if (flags == IM_TRACK_MARKER)
        return ImAlloc_Tracked(size, file, file ? line : 0);
    return ImAlloc_Plain(size);
}

void IM_FreeMemory(void* p) {
    if (!p)
        return;
    if (ImAlloc_IsBlock(p)) {
        const uint32_t kind = ImAlloc_TagOf(p)->kind;
        if (kind == IM_KIND_PLAIN || kind == IM_KIND_TRACKED)
            ImThread_CountLive(-1);
    }
    ImAlloc_Release(p);
}

void ImAlloc_Release(void* p) {
    if (!p)
        return;
    if (!ImAlloc_IsBlock(p)) {
        ReportUnknown(p);
        return;
    }
    ImMemTag* tag = ImAlloc_TagOf(p);
    if (tag->kind == IM_KIND_PLAIN)
        ReleaseUnit(tag, tag);
    else if (tag->kind == IM_KIND_TRACKED)
        TrackedFree(p);
    else
        ReportUnknown(p);
}

void IM_UpdateMemory(void* p, const char* file, int line) {
    if (ImAlloc_IsTracked(p))
        ImAlloc_Retag(p, file, line);
}

void IMOS_FailAllocAfter(int n) { g_imFailAfter.store(n < 0 ? -1 : n, std::memory_order_relaxed); }

int IMOS_TrackedCount() { return LeakMgr().Count(); }
