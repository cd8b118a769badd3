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
#include <new>

// Hands out heap blocks with a tag in front that records size, kind and the user data's own
// address, and keeps tracked blocks on a doubly linked leak list. An allocation passes the size
// limit and the failure hook, is tagged and, when tracked, joins the list through the current leak
// manager. A free checks the tag first, then unlinks a tracked block before returning it to the
// heap. At exit the leftover blocks are reported and freed, and the list moves from the locked to
// the unlocked manager.
im_new_param_flag g_new_flag;
std::atomic<int> g_imFailAfter{-1};

namespace {

// With 8-byte pointers this is 32 + 16 = 48, so a tracked request for 100 bytes takes 148 from the
// heap and the user data starts at offset 48.
constexpr size_t kTrackedOverhead = sizeof(ImTrackHdr) + sizeof(ImMemTag);
// The tag records 32 bits of size, and size plus both headers must not wrap.
constexpr size_t kMaxRequest =
    SIZE_MAX - kTrackedOverhead < UINT32_MAX ? SIZE_MAX - kTrackedOverhead : UINT32_MAX;

// ---- failure injection --------------------------------------------------------------------

// Counts one request; true when the hook fails this one (and switches itself off).
bool HookFires() {
    int n = g_imFailAfter.load(std::memory_order_relaxed);
    while (n >= 0) {
        // A failed exchange reloads n, so the loop retries with the current value and a request
        // takes exactly one step. The step from 0 leads to -1, which keeps later calls out of the
        // loop.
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

// ---- leak list ----------------------------------------------------------------------------

namespace {

constexpr int kChunkSlots = 1024;
constexpr uint64_t kOrderLocalBits = 24;
constexpr uint64_t kOrderLocalMax = (uint64_t{1} << kOrderLocalBits) - 1;

// Records of one shard, made zeroed (every record free) and never freed.
struct ImTrackChunk {
    ImTrackChunk* older;
    ImTrackSlot slots[kChunkSlots];
};

}  // namespace

// Invariants: only the owner (the thread whose t_shard it is, or the holder of lock for the
// shared shard) writes freeList, bump, listed, epoch and local, and rewrites records; listed -
// remoteFreed is the number of records in use; a record is in use exactly while its data is set,
// in the free list, or on the remote stack (then data is null and the owner has yet to take it).
struct ImTrackShard {
    constexpr ImTrackShard() = default;
    explicit constexpr ImTrackShard(bool isLocked) : locked(isLocked) {}

    const bool locked = false;  // the shared shard: every change inside lock
    ImSpinLock lock;
    std::atomic<ImTrackChunk*> chunks{nullptr};  // newest first; published with release
    ImTrackSlot* freeList = nullptr;
    int bump = kChunkSlots;  // next never-used record of the newest chunk
    std::atomic<long long> listed{0};
    std::atomic<long long> remoteFreed{0};
    std::atomic<ImTrackSlot*> remote{nullptr};  // records freed on other threads
    uint64_t epoch = 0;
    uint64_t local = kOrderLocalMax;
    ImTrackShard* nextShard = nullptr;   // every shard ever made, inside g_shardLock
    ImTrackShard* nextOrphan = nullptr;  // shards of ended threads, inside g_shardLock
};

namespace {

std::atomic<uint64_t> g_orderEpoch{0};

ImSpinLock g_shardLock;
ImTrackShard g_sharedShard{true};
ImTrackShard* g_allShards = &g_sharedShard;  // inside g_shardLock
ImTrackShard* g_orphans = nullptr;           // inside g_shardLock

thread_local ImTrackShard* t_shard IMOBJ_TLS_MODEL = nullptr;

uint64_t NextOrder(ImTrackShard& s) {
    if (s.local == kOrderLocalMax || g_orderEpoch.load(std::memory_order_relaxed) != s.epoch) {
        s.epoch = g_orderEpoch.fetch_add(1, std::memory_order_relaxed) + 1;
        s.local = 0;
    }
    return (s.epoch << kOrderLocalBits) | ++s.local;
}

// An ended thread's shard, or a new one listed for the report; the shared one when the heap
// refuses.
ImTrackShard* AdoptOrMakeShard() {
    {
        ImSpinGuard guard(g_shardLock);
        if (ImTrackShard* s = g_orphans) {
            g_orphans = s->nextOrphan;
            s->nextOrphan = nullptr;
            return s;
        }
    }
    void* memory = std::calloc(1, sizeof(ImTrackShard));
    if (!memory)
        return &g_sharedShard;
    ImTrackShard* s = ::new (memory) ImTrackShard();
    ImSpinGuard guard(g_shardLock);
    s->nextShard = g_allShards;
    g_allShards = s;
    return s;
}

// The shard the calling thread lists its blocks in. The thread's state is made first, so that
// its end hands the shard over.
ImTrackShard& OwnShard() {
    if (ImTrackShard* s = t_shard)
        return *s;
    ImTrackShard* s = ImThread().shared ? &g_sharedShard : AdoptOrMakeShard();
    t_shard = s;
    return *s;
}

// A free record of the owner's shard: a freed one, one freed remotely, or a new one.
ImTrackSlot* TakeSlot(ImTrackShard& s) {
    if (!s.freeList)
        s.freeList = s.remote.exchange(nullptr, std::memory_order_acquire);
    if (ImTrackSlot* slot = s.freeList) {
        s.freeList = slot->next.load(std::memory_order_relaxed);
        return slot;
    }
    if (s.bump == kChunkSlots) {
        void* memory = std::calloc(1, sizeof(ImTrackChunk));
        if (!memory)
            return nullptr;
        ImTrackChunk* chunk = static_cast<ImTrackChunk*>(memory);
        chunk->older = s.chunks.load(std::memory_order_relaxed);
        s.chunks.store(chunk, std::memory_order_release);
        s.bump = 0;
    }
    return &s.chunks.load(std::memory_order_relaxed)->slots[s.bump++];
}

// Fills a record inside its sequence count.
void WriteSlot(ImTrackSlot& slot, uint32_t size, const char* file, int line, void* data,
               uint64_t order) {
    const uint32_t seq = slot.seq.load(std::memory_order_relaxed);
    slot.seq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.size.store(size, std::memory_order_relaxed);
    slot.file.store(file, std::memory_order_relaxed);
    slot.line.store(line, std::memory_order_relaxed);
    slot.order.store(order, std::memory_order_relaxed);
    slot.data.store(data, std::memory_order_relaxed);
    slot.seq.store(seq + 2, std::memory_order_release);
}

// Inside the owner: lists one block; false when no record can be made.
bool ListIn(ImTrackShard& s, ImTrackHdr* unit, uint32_t size, const char* file, int line) {
    ImTrackSlot* slot = TakeSlot(s);
    if (!slot)
        return false;
    WriteSlot(*slot, size, file, line, reinterpret_cast<ImMemTag*>(unit + 1) + 1, NextOrder(s));
    s.listed.store(s.listed.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    unit->slot = slot;
    unit->shard = &s;
    return true;
}

// Inside the owner: unlists one block of its own shard.
void UnlistOwn(ImTrackShard& s, ImTrackSlot* slot) {
    slot->data.store(nullptr, std::memory_order_relaxed);
    slot->next.store(s.freeList, std::memory_order_relaxed);
    s.freeList = slot;
    s.listed.store(s.listed.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

// On any other thread: unlists the block and leaves its record to the owner.
void UnlistRemote(ImTrackShard& s, ImTrackSlot* slot) {
    slot->data.store(nullptr, std::memory_order_relaxed);
    s.remoteFreed.fetch_add(1, std::memory_order_relaxed);
    ImTrackSlot* head = s.remote.load(std::memory_order_relaxed);
    do {
        slot->next.store(head, std::memory_order_relaxed);
    } while (!s.remote.compare_exchange_weak(head, slot, std::memory_order_release,
                                             std::memory_order_relaxed));
}

// A copy of one record, as the report sees it.
struct ImLeakLine {
    uint64_t order;
    const char* file;
    void* data;
    int32_t line;
    uint32_t size;
};

// Copies a record whole (retrying while its owner rewrites it); false when it is free, or when
// its owner kept it half written through every try.
bool ReadSlot(const ImTrackSlot& slot, ImLeakLine& out) {
    for (int tries = 0; tries < 1000; ++tries) {
        const uint32_t before = slot.seq.load(std::memory_order_acquire);
        if (before & 1)
            continue;
        out.data = slot.data.load(std::memory_order_relaxed);
        out.size = slot.size.load(std::memory_order_relaxed);
        out.file = slot.file.load(std::memory_order_relaxed);
        out.line = slot.line.load(std::memory_order_relaxed);
        out.order = slot.order.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.seq.load(std::memory_order_relaxed) == before)
            return out.data != nullptr;
    }
    return false;
}

// The report's text: its lines, each terminated by "\r\n" and a 0 byte, in a buffer from the C
// heap, so that building it allocates nothing of the allocator's own and takes no other lock. A
// line that does not fit when the heap refuses more is dropped.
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

// The copies of every listed record, in a buffer of the C heap; a record that does not fit when
// the heap refuses more is left out.
class LeakLines {
public:
    LeakLines() = default;
    ~LeakLines() { std::free(m_lines); }
    LeakLines(const LeakLines&) = delete;
    LeakLines& operator=(const LeakLines&) = delete;

    void CollectShard(const ImTrackShard& s) {
        for (const ImTrackChunk* c = s.chunks.load(std::memory_order_acquire); c; c = c->older)
            for (const ImTrackSlot& slot : c->slots) {
                ImLeakLine line;
                if (ReadSlot(slot, line))
                    Add(line);
            }
    }
    // Newest first.
    void Sort() {
        std::qsort(m_lines, m_count, sizeof(ImLeakLine), [](const void* a, const void* b) {
            const uint64_t x = static_cast<const ImLeakLine*>(a)->order;
            const uint64_t y = static_cast<const ImLeakLine*>(b)->order;
            return x < y ? 1 : x > y ? -1 : 0;
        });
    }
    size_t Count() const { return m_count; }
    const ImLeakLine& operator[](size_t i) const { return m_lines[i]; }

    void Add(const ImLeakLine& line) {
        if (m_count == m_capacity) {
            const size_t capacity = m_capacity * 2 + 256;
            void* grown = std::realloc(m_lines, capacity * sizeof(ImLeakLine));
            if (!grown)
                return;
            m_lines = static_cast<ImLeakLine*>(grown);
            m_capacity = capacity;
        }
        m_lines[m_count++] = line;
    }

private:
    ImLeakLine* m_lines = nullptr;
    size_t m_count = 0;
    size_t m_capacity = 0;
};

// ---- runs ---------------------------------------------------------------------------------

ImSpinLock g_runLock;
ImRun* g_runs = nullptr;  // inside g_runLock

// The calling thread's current run per class, from the C heap; null before the first unit and
// once the thread's state is gone.
thread_local ImRun** t_runs IMOBJ_TLS_MODEL = nullptr;

uint64_t LowBits(uint32_t n) { return n >= 64 ? kRunAll : (uint64_t{1} << n) - 1; }

ImMemTag* UnitTag(ImRun* run, uint32_t index) {
    return reinterpret_cast<ImMemTag*>(reinterpret_cast<char*>(run + 1) + index * run->stride);
}

void FreeRun(ImRun* run) {
    {
        ImSpinGuard guard(g_runLock);
        if (run->prev)
            run->prev->next = run->next;
        else
            g_runs = run->next;
        if (run->next)
            run->next->prev = run->prev;
    }
    run->self = nullptr;
    IMOS_UNPOISON(run + 1, kRunUnits * static_cast<size_t>(run->stride));
    std::free(run);
}

// Sets bits in the freed mask; frees the run when they complete it. Each bit is set once, so an
// addition sets it (one locked add, where an or whose result is used becomes a compare loop).
void MarkFreed(ImRun* run, uint64_t bits) {
    const uint64_t before = run->freed.fetch_add(bits, std::memory_order_acq_rel);
    if ((before | bits) == kRunAll)
        FreeRun(run);
}

// The owner lets its run go: the units it never carved count as freed.
void LetGo(ImRun* run) {
    const uint64_t uncarved = ~LowBits(run->carved.load(std::memory_order_relaxed)) & ~kRunLetGo;
    MarkFreed(run, kRunLetGo | uncarved);
}

ImRun* NewRun(size_t size) {
    const uint32_t stride = (static_cast<uint32_t>(sizeof(ImMemTag) + size) + 15) & ~15u;
    void* memory = HeapGet(sizeof(ImRun) + kRunUnits * static_cast<size_t>(stride));
    if (!memory)
        return nullptr;
    ImRun* run = static_cast<ImRun*>(memory);
    run->self = run;
    run->prev = nullptr;
    run->size = static_cast<uint32_t>(size);
    run->stride = stride;
    ::new (&run->carved) std::atomic<uint32_t>(0);
    ::new (&run->freed) std::atomic<uint64_t>(0);
    for (ImRunRecord& record : run->records) {
        ::new (&record.file) std::atomic<const char*>(nullptr);
        ::new (&record.order) std::atomic<uint64_t>(0);
    }
    IMOS_POISON(run + 1, kRunUnits * static_cast<size_t>(stride));
    ImSpinGuard guard(g_runLock);
    run->next = g_runs;
    if (g_runs)
        g_runs->prev = run;
    g_runs = run;
    return run;
}

// A listing order from the calling thread's shard.
uint64_t OwnOrder() {
    ImTrackShard& s = OwnShard();
    if (!s.locked)
        return NextOrder(s);
    ImSpinGuard guard(s.lock);
    return NextOrder(s);
}

// The owner hands out the next unit of its run.
void* Carve(ImRun*& current, const char* file) {
    ImRun* run = current;
    const uint32_t index = run->carved.load(std::memory_order_relaxed);
    ImMemTag* tag = UnitTag(run, index);
    IMOS_UNPOISON(tag, sizeof(ImMemTag) + run->size);
    run->records[index].file.store(file, std::memory_order_relaxed);
    run->records[index].order.store(OwnOrder(), std::memory_order_relaxed);
    void* data = FillTag(tag, run->size, IM_KIND_RUN | index << 8);
    run->carved.store(index + 1, std::memory_order_release);
    if (index + 1 == kRunUnits) {
        current = nullptr;
        LetGo(run);
    }
    return data;
}

// Frees one run unit; false when its tag does not lead back to a run.
bool ReleaseRunUnit(ImMemTag* tag) {
    uint32_t index;
    ImRun* run = ImAlloc_RunOf(tag, index);
    if (!run)
        return false;
    tag->self = nullptr;
    IMOS_POISON(tag, sizeof(ImMemTag) + run->size);
    MarkFreed(run, uint64_t{1} << index);
    return true;
}

// Inside g_runLock: the units handed out and not freed.
uint32_t LiveUnits(const ImRun& run, uint64_t& liveMask) {
    const uint32_t carved = run.carved.load(std::memory_order_acquire);
    liveMask = LowBits(carved) & ~run.freed.load(std::memory_order_acquire);
    return static_cast<uint32_t>(__builtin_popcountll(liveMask));
}

long long RunUnitCount() {
    long long total = 0;
    ImSpinGuard guard(g_runLock);
    for (const ImRun* run = g_runs; run; run = run->next) {
        uint64_t live;
        total += LiveUnits(*run, live);
    }
    return total;
}

void CollectRuns(LeakLines& lines) {
    ImSpinGuard guard(g_runLock);
    for (ImRun* run = g_runs; run; run = run->next) {
        uint64_t live;
        LiveUnits(*run, live);
        for (uint32_t i = 0; live; ++i, live >>= 1) {
            if (!(live & 1))
                continue;
            const ImRunRecord& record = run->records[i];
            ImLeakLine line;
            line.order = record.order.load(std::memory_order_relaxed);
            line.file = record.file.load(std::memory_order_relaxed);
            line.data = UnitTag(run, i) + 1;
            line.line = 0;
            line.size = run->size;
            lines.Add(line);
        }
    }
}

// The end of the owner thread: its runs are let go.
void LetGoOwnRuns() {
    ImRun** runs = t_runs;
    t_runs = nullptr;
    if (!runs)
        return;
    for (int i = 0; i < kRunClasses; ++i)
        if (runs[i])
            LetGo(runs[i]);
    std::free(runs);
}

}  // namespace

// The leak list's operations over every shard. Stateless: the shards live in constant-initialised
// and trivially destructible statics and in the C heap, so it works at any time from load to the
// very end of the process.
class CImMemMgrChkLeak {
public:
    // Writes every listed block as a leak, newest first over all shards; nothing when the list
    // is empty. Whatever the report needs from outside the allocator (the leak file's path, which
    // may allocate tracked blocks and takes the path lock, and the time) is taken before the
    // records are read; the lines are built into memory of the C heap and written after, so
    // another thread that allocates, frees, prints or asks for a path meanwhile never waits on
    // the report while the report waits on it. The blocks are unlisted and freed when no other
    // thread that uses the allocator is still running; otherwise they stay listed and with their
    // owners, who may still use and free them.
    static void Report();
    // Lists a block in the calling thread's shard; false when no record can be made.
    static bool Add(ImTrackHdr* unit, uint32_t size, const char* file, int line);
    static void Remove(ImTrackHdr* unit);
    static int Count();

private:
    static void Collect(LeakLines& lines);
    static void WriteLeak(ReportText& text, const ImLeakLine& line);
};

bool CImMemMgrChkLeak::Add(ImTrackHdr* unit, uint32_t size, const char* file, int line) {
    ImTrackShard& s = OwnShard();
    if (!s.locked)
        return ListIn(s, unit, size, file, line);
    ImSpinGuard guard(s.lock);
    return ListIn(s, unit, size, file, line);
}

void CImMemMgrChkLeak::Remove(ImTrackHdr* unit) {
    ImTrackShard& s = *unit->shard;
    if (s.locked) {
        ImSpinGuard guard(s.lock);
        UnlistOwn(s, unit->slot);
    } else if (t_shard == &s) {
        UnlistOwn(s, unit->slot);
    } else {
        UnlistRemote(s, unit->slot);
    }
}

int CImMemMgrChkLeak::Count() {
    long long total = 0;
    ImSpinGuard guard(g_shardLock);
    for (const ImTrackShard* s = g_allShards; s; s = s->nextShard)
        total += s->listed.load(std::memory_order_relaxed) -
                 s->remoteFreed.load(std::memory_order_relaxed);
    return static_cast<int>(total + RunUnitCount());
}

void CImMemMgrChkLeak::Collect(LeakLines& lines) {
    ImSpinGuard guard(g_shardLock);
    for (const ImTrackShard* s = g_allShards; s; s = s->nextShard) {
        if (s->locked) {
            ImSpinGuard shared(g_sharedShard.lock);
            lines.CollectShard(*s);
        } else {
            lines.CollectShard(*s);
        }
    }
    CollectRuns(lines);
    lines.Sort();
}

void CImMemMgrChkLeak::WriteLeak(ReportText& text, const ImLeakLine& line) {
    const int size = static_cast<int>(line.size);
    if (line.file && *line.file)
        text.Line("%s(%d) len = %d , ponter = %p\r\n", line.file, line.line, size, line.data);
    else
        text.Line("len = %d , ponter = %p\r\n", size, line.data);
}

void CImMemMgrChkLeak::Report() {
    if (Count() == 0)
        return;
    IMSTR<char> path;
    LeakFilePath(path);
    const unsigned long long time = imTime().GetNowNum();
    const bool release = !ImThread_OthersListed();
    LeakLines lines;
    Collect(lines);
    if (lines.Count() == 0)
        return;
    ReportText text;
    text.Line("memory leak:%d ,time = %llu\r\n", static_cast<int>(lines.Count()), time);
    for (size_t i = 0; i < lines.Count(); ++i)
        WriteLeak(text, lines[i]);
    t_writingLine = 1;  // a failure line while writing the report is dropped, as in any line
    text.Write(path);
    t_writingLine = 0;
    if (!release)
        return;
    for (size_t i = 0; i < lines.Count(); ++i) {
        if (ImAlloc_IsRunKind(ImAlloc_TagOf(lines[i].data)->kind)) {
            ReleaseRunUnit(ImAlloc_TagOf(lines[i].data));
            continue;
        }
        ImTrackHdr* unit = ImAlloc_HeaderOf(lines[i].data);
        Remove(unit);
        ReleaseUnit(unit, ImAlloc_TagOf(lines[i].data));
    }
}

void ImLeak_ThreadEnds() {
    LetGoOwnRuns();
    ImTrackShard* s = t_shard;
    t_shard = &g_sharedShard;
    if (!s || s->locked)
        return;
    ImSpinGuard guard(g_shardLock);
    s->nextOrphan = g_orphans;
    g_orphans = s;
}

namespace {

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
    CImMemMgrChkLeak::Remove(unit);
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
    if (!CImMemMgrChkLeak::Add(unit, static_cast<uint32_t>(size), file && *file ? file : nullptr,
                               line)) {
        ++t_failures;
        ReleaseUnit(unit, ImAlloc_TagOf(ret));
        ImAlloc_WriteLine("pRet == NULL || pUnit == NULL\r\n", 364);
        return nullptr;
    }
    ImThread_CountLive(1);
    return ret;
}

void* ImAlloc_RunUnit(size_t size, int runClass, const char* file) {
    ImRun** runs = t_runs;
    if (!runs) {
        if (!ImThread().shared)
            runs = static_cast<ImRun**>(std::calloc(kRunClasses, sizeof(ImRun*)));
        if (!runs)  // a thread whose state is gone, or the heap refused
            return ImAlloc_Tracked(size, file, 0);
        t_runs = runs;
    }
    ImRun*& current = runs[runClass];
    // One request: the run's own allocation when one is made (counted by HeapGet), else the
    // carve itself.
    bool refused;
    if (current) {
        refused = HookFires();
        t_failures += refused ? 1 : 0;
    } else {
        refused = !(current = NewRun(size));
    }
    if (refused) {
        ImAlloc_WriteLine("pUnit == NULL\r\n", 321);
        ImAlloc_WriteLine("pRet == NULL || pUnit == NULL\r\n", 364);
        return nullptr;
    }
    ImThread_CountLive(1);
    return Carve(current, file && *file ? file : nullptr);
}

unsigned ImAlloc_FailuresOnThread() { return t_failures; }

void ImAlloc_CountArmed() {
    int n = g_imFailAfter.load(std::memory_order_relaxed);
    // Stops at 0 rather than -1, so a pool hit never uses up the failure itself, which is left for
    // HookFires.
    while (n > 0 && !g_imFailAfter.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
    }
}

void ImLeak_ReportAtExit() {
    CImAutoLock guard(ImOs_AllocLock());
    ImLeak_WriteObjectReport();
    CImMemMgrChkLeak::Report();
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
        if (kind == IM_KIND_PLAIN || kind == IM_KIND_TRACKED || ImAlloc_IsRunKind(kind))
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
    else if (!ImAlloc_IsRunKind(tag->kind) || !ReleaseRunUnit(tag))
        ReportUnknown(p);
}

void IM_UpdateMemory(void* p, const char* file, int line) {
    // Null, plain and unknown pointers are ignored. Unlike Add, the retag also stores a null or
    // empty file, and a later leak line then leaves out the position.
    if (ImAlloc_IsTracked(p))
        ImAlloc_Retag(p, file, line);
}

// With 2, the next two requests go through to the heap (2 to 1, 1 to 0) and the third fails and
// leaves -1. With 0 the very next one fails, and a negative n switches the hook off.
void IMOS_FailAllocAfter(int n) { g_imFailAfter.store(n < 0 ? -1 : n, std::memory_order_relaxed); }

int IMOS_TrackedCount() { return CImMemMgrChkLeak::Count(); }
