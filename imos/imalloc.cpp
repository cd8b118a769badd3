// The tracked allocator: tagged blocks, the leak list and its report, the allocator's failure
// lines and the failure-injection hook.
#include "imos/imleak.h"

#include "imos/imosload.h"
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

// Appends "[n]" (when n >= 0) and text to the file at path; nothing when it cannot be opened.
void AppendToFile(const IMSTR<char>& path, const char* text, const char* number) {
    if (path.IsEmpty())
        return;
    std::FILE* file = ImFile_Open(path.m_data, "ab");
    if (!file)
        return;
    std::fputs(number, file);
    std::fwrite(text, 1, std::strlen(text), file);
    std::fclose(file);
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
    AppendToFile(path, text, number);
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

// The listing order of tracked headers over every shard: one atomic increment per listing, so a
// listing made after another (on one thread, or on threads that synchronised, or in the same
// shard) always gets a higher order, whatever other listings race with them.
std::atomic<uint64_t> g_listingOrder{0};

uint64_t NextListingOrder() { return g_listingOrder.fetch_add(1, std::memory_order_relaxed) + 1; }

// The report's text: its lines, each terminated by "\r\n" and a 0 byte, in a buffer from the C
// heap, so that building it inside the shard locks allocates nothing of the allocator's own and
// takes no other lock. A line that does not fit when the heap refuses more is dropped.
class ReportText {
public:
    ReportText() = default;
    ~ReportText() { std::free(m_data); }
    ReportText(const ReportText&) = delete;
    ReportText& operator=(const ReportText&) = delete;

    __attribute__((format(printf, 2, 3))) void Line(const char* format, ...) {
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        const int len = std::vsnprintf(nullptr, 0, format, args);
        if (len > 0 && Reserve(static_cast<size_t>(len) + 1)) {
            std::vsnprintf(m_data + m_size, static_cast<size_t>(len) + 1, format, again);
            m_size += static_cast<size_t>(len) + 1;
        }
        va_end(again);
        va_end(args);
    }

    // Every line to the diagnostic output and then to the file at path (one opening for all).
    void Write(const IMSTR<char>& path) const {
        for (size_t at = 0; at < m_size; at += std::strlen(m_data + at) + 1)
            CImOutput::Print(m_data + at);
        std::FILE* file = path.IsEmpty() ? nullptr : ImFile_Open(path.m_data, "ab");
        if (!file)
            return;
        for (size_t at = 0; at < m_size; at += std::strlen(m_data + at) + 1)
            std::fputs(m_data + at, file);
        std::fclose(file);
    }

private:
    bool Reserve(size_t more) {
        if (m_size + more <= m_capacity)
            return true;
        const size_t capacity = (m_size + more) * 2 + 256;
        char* grown = static_cast<char*>(std::realloc(m_data, capacity));
        if (!grown)
            return false;
        m_data = grown;
        m_capacity = capacity;
        return true;
    }

    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

}  // namespace

// The leak list. Constant-initialised and trivially destructible, so it works at any time from
// load to the very end of the process. This class changes the shards without a lock; the CS
// class below takes the shard's lock around each change.
class CImMemMgrChkLeak {
public:
    constexpr CImMemMgrChkLeak() = default;

    // Writes every listed block as a leak, newest first over all shards; nothing when the list
    // is empty. Whatever the report needs from outside the allocator (the leak file's path, which
    // may allocate tracked blocks and takes the path lock, and the time) is taken before the
    // shards are locked; the lines are built inside the locks into memory of the C heap and
    // written after them, so another thread that allocates, frees, prints or asks for a path
    // meanwhile never waits on the report while the report waits on it. The blocks are unlisted
    // and freed when no other thread that uses the allocator is still running; otherwise they stay
    // listed and with their owners, who may still use and free them.
    virtual void Report();
    virtual void Add(ImTrackHdr* unit, const char* file);
    virtual void Remove(ImTrackHdr* unit);
    virtual int Count();

protected:
    // Take and release every shard's lock, in shard order; nothing in this class.
    virtual void LockAll() {}
    virtual void UnlockAll() {}
    // The calling thread's shard, which lists the blocks it tracks.
    static uint32_t OwnShard() { return ImThread().shard % kLeakShards; }
    // Lists unit first in its shard (unit->shard says which).
    void Link(ImTrackHdr* unit, const char* file);
    void Unlink(ImTrackHdr* unit);
    int CountShards() const;

    ImLeakShard m_shards[kLeakShards];

private:
    // Inside the locks: the report's lines into text; with release, every block is unlisted
    // and chained through its older link into *freed.
    void CollectReport(ReportText& text, unsigned long long time, bool release, ImTrackHdr** freed);
    static void WriteLeak(ReportText& text, const ImTrackHdr* unit);
};

// The same list, each operation inside the lock of the shard it changes.
class CImMemMgrChkLeakCS final : public CImMemMgrChkLeak {
public:
    constexpr CImMemMgrChkLeakCS() = default;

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

protected:
    void LockAll() override {
        for (ImLeakShard& shard : m_shards)
            shard.lock.Lock();
    }
    void UnlockAll() override {
        for (ImLeakShard& shard : m_shards)
            shard.lock.Unlock();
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

int CImMemMgrChkLeak::CountShards() const {
    int total = 0;
    for (const ImLeakShard& shard : m_shards)
        total += shard.count;
    return total;
}

int CImMemMgrChkLeak::Count() { return CountShards(); }

void CImMemMgrChkLeak::WriteLeak(ReportText& text, const ImTrackHdr* unit) {
    const ImMemTag* tag = reinterpret_cast<const ImMemTag*>(unit + 1);
    const int size = static_cast<int>(tag->size);
    void* data = const_cast<ImMemTag*>(tag + 1);
    const char* file = __atomic_load_n(&unit->file, __ATOMIC_RELAXED);  // see ImAlloc_Retag
    const int line = __atomic_load_n(&unit->line, __ATOMIC_RELAXED);
    if (file && *file)
        text.Line("%s(%d) len = %d , ponter = %p\r\n", file, line, size, data);
    else
        text.Line("len = %d , ponter = %p\r\n", size, data);
}

void CImMemMgrChkLeak::CollectReport(ReportText& text, unsigned long long time, bool release,
                                     ImTrackHdr** freed) {
    const int total = CountShards();
    if (total == 0)
        return;
    text.Line("memory leak:%d ,time = %llu\r\n", total, time);
    // Each shard is newest first (a shard's orders only grow), so the next line is the newest
    // of the shards' heads; without release the walk follows a cursor per shard instead.
    ImTrackHdr* cursor[kLeakShards];
    for (int i = 0; i < kLeakShards; ++i)
        cursor[i] = m_shards[i].head;
    for (;;) {
        int newest = -1;
        for (int i = 0; i < kLeakShards; ++i)
            if (cursor[i] && (newest < 0 || cursor[i]->order > cursor[newest]->order))
                newest = i;
        if (newest < 0)
            break;
        ImTrackHdr* unit = cursor[newest];
        cursor[newest] = unit->older;
        WriteLeak(text, unit);
        if (release) {
            Unlink(unit);
            unit->older = *freed;
            *freed = unit;
        }
    }
}

void CImMemMgrChkLeak::Report() {
    if (Count() == 0)
        return;
    IMSTR<char> path;
    LeakFilePath(path);
    const unsigned long long time = imTime().GetNowNum();
    const bool release = !ImThread_OthersListed();
    ReportText text;
    ImTrackHdr* freed = nullptr;
    LockAll();
    CollectReport(text, time, release, &freed);
    UnlockAll();
    t_writingLine = 1;  // a failure line while writing the report is dropped, as in any line
    text.Write(path);
    t_writingLine = 0;
    while (freed) {
        ImTrackHdr* next = freed->older;
        ReleaseUnit(freed, reinterpret_cast<ImMemTag*>(freed + 1));
        freed = next;
    }
}

namespace {

CImMemMgrChkLeakCS g_leakMgr;

CImMemMgrChkLeak& LeakMgr() { return g_leakMgr; }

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
    CImAutoLock guard(ImOs_AllocLock());
    ImLeak_WriteObjectReport();
    g_leakMgr.Report();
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
