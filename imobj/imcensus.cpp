// The census of live heap objects: a record in front of every heap object while the census is
// on, listed in one of a few shards (each under its own spin lock, picked by the record's
// address, so an object freed on any thread finds its shard), the host's counts and walk, and
// the leak report's lines for objects still alive at exit.
//
// Invariants: the state leaves "undecided" once, before the first heap object's block is
// handed out, so every block is freed the way it was made. A record is listed from its block's
// allocation to its free; its object fields are filled (under the shard's lock) once the object
// is built, and obj is cleared again as its destruction begins: a record whose obj is null
// belongs to an object under construction or destruction, which nobody may call into.
#include "imobj/imcensus_i.h"

#include "imobj/imarray.h"
#include "imobj/imcensus.h"
#include "imobj/imlist.h"
#include "imobj/imreport.h"
#include "imobj/imset.h"
#include "imos/imleak.h"
#include "imos/imleakobjects.h"
#include "imos/imspinlock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::atomic<int> g_imObjCensusState{ImObj_kCensusUndecided};

namespace {

const char kSource[] = "imobj/imcensus";

struct CensusRecord {
    CensusRecord* prev;
    CensusRecord* next;
    CensusRecord* pendingNext;  // the next record of this thread still waiting for its object
    IImObj* obj;                // null until the object is built
    const std::atomic<long>* countWord;
    unsigned classId;
    unsigned space;   // the bytes from the block's start to the object
    uint8_t counter;  // the place of the class's element count reader plus one; 0 for none
    // A copy: a leaked host class's code may be gone at exit. Its length keeps the record a
    // whole number of 8-byte units on 32-bit and 64-bit platforms alike.
    char className[40 + 8 - sizeof(void*) - 1];
    // Last, right in front of the object, where a plain block keeps its tag's self pointer:
    // never the object's address, so a block without a record is told apart (see Free).
    uint64_t notATag;
};

constexpr int kShards = 16;

struct alignas(64) CensusShard {
    ImSpinLock lock;
    CensusRecord* head = nullptr;
    long count = 0;
};

CensusShard g_shards[kShards];

// The records of this thread whose blocks were handed out and whose objects are still being
// built, innermost first: an object built inside another's constructor is finished first.
thread_local CensusRecord* t_pending IMOBJ_TLS_MODEL = nullptr;

CensusShard& ShardOf(const CensusRecord* record) {
    return g_shards[(reinterpret_cast<uintptr_t>(record) >> 6) % kShards];
}

// The bytes in front of an object of the given alignment: the record, rounded up so that the
// object keeps its alignment.
size_t RecordSpace(size_t align) {
    const size_t unit = align > 16 ? align : 16;
    return (sizeof(CensusRecord) + unit - 1) / unit * unit;
}

// The record ends right at the object; the space in front of it is padding.
CensusRecord* RecordOf(void* object) {
    return reinterpret_cast<CensusRecord*>(object) - 1;
}

static_assert(sizeof(CensusRecord) % 8 == 0, "the record must end right at the object");

void Link(CensusRecord* record) {
    CensusShard& shard = ShardOf(record);
    ImSpinGuard guard(shard.lock);
    record->prev = nullptr;
    record->next = shard.head;
    if (shard.head)
        shard.head->prev = record;
    shard.head = record;
    ++shard.count;
}

void Unlink(CensusRecord* record) {
    CensusShard& shard = ShardOf(record);
    ImSpinGuard guard(shard.lock);
    if (record->prev)
        record->prev->next = record->next;
    else
        shard.head = record->next;
    if (record->next)
        record->next->prev = record->prev;
    --shard.count;
}

// Takes record off this thread's pending list, wherever it is on it.
void DropPending(CensusRecord* record) {
    for (CensusRecord** at = &t_pending; *at; at = &(*at)->pendingNext) {
        if (*at == record) {
            *at = record->pendingNext;
            return;
        }
    }
}

// ---- element counts ----------------------------------------------------------------------------

ImCensusCounter ListCounter() {
    return {_CImList::ClassId(), [](const IImObj* obj) {
                return static_cast<long>(static_cast<const _CImList*>(obj)->NodeCount());
            }};
}

// Sets and arrays: their own inline readers of the count field, named so that the call does
// not go through the table.
ImCensusCounter SetCounter() {
    return {_CImSet::ClassId(), [](const IImObj* obj) {
                return static_cast<long>(
                    const_cast<_CImSet*>(static_cast<const _CImSet*>(obj))->_CImSet::GetCount());
            }};
}

ImCensusCounter ArrayCounter() {
    return {
        _CImArray::ClassId(), [](const IImObj* obj) {
            return static_cast<long>(
                const_cast<_CImArray*>(static_cast<const _CImArray*>(obj))->_CImArray::GetCount());
        }};
}

// The classes whose objects have an element count, each with its reader.
ImCensusCounter (*const kCounters[])() = {
    &ListCounter,          &SetCounter,           &ArrayCounter,
    &ImSMap_CensusCounter, &ImIMap_CensusCounter, &ImDict_CensusCounter,
};
static_assert(sizeof kCounters / sizeof kCounters[0] < 256, "a record keeps the place in a byte");

// The place in kCounters plus one of the class classId, or 0 when its objects have no count.
uint8_t CounterOf(unsigned classId) {
    if (classId == 0)
        return 0;
    for (size_t i = 0; i < sizeof kCounters / sizeof kCounters[0]; ++i)
        if (kCounters[i]().classId == classId)
            return static_cast<uint8_t>(i + 1);
    return 0;
}

// ---- the leak report's lines ------------------------------------------------------------------

// The report's lines, gathered in a buffer from the C heap (so that gathering them under the
// shards' locks takes no lock of the library) and written through the allocator's line writer
// at once, after the locks are left. A line that does not fit when the heap refuses more is
// dropped.
class LeakLines {
public:
    LeakLines() = default;
    LeakLines(const LeakLines&) = delete;
    LeakLines& operator=(const LeakLines&) = delete;
    ~LeakLines() { std::free(m_text); }

    void Add(const char* line) {
        const size_t len = std::strlen(line);
        if (!Reserve(len + 1))
            return;
        std::memcpy(m_text + m_used, line, len + 1);
        m_used += len;
    }
    void Write() const {
        if (m_used)
            ImAlloc_WriteLine(m_text, -1);
    }

private:
    bool Reserve(size_t more) {
        if (m_used + more <= m_capacity)
            return true;
        const size_t capacity = (m_used + more) * 2 + 4096;
        char* grown = static_cast<char*>(std::realloc(m_text, capacity));
        if (!grown)
            return false;
        m_text = grown;
        m_capacity = capacity;
        return true;
    }

    char* m_text = nullptr;
    size_t m_used = 0;
    size_t m_capacity = 0;
};

// One line per object still alive, read from its record and plain fields alone (never a call
// into the object): "<class>(<class id>) ponter = <address> , ref = <count>", and for a
// container " , count = <elements>" before the line's end.
void WriteLeakedObject(LeakLines& lines, const CensusRecord& record) {
    const long holders = ImObjCountWord::Holders(record.countWord->load(std::memory_order_relaxed));
    char elements[32] = "";
    if (record.counter)
        std::snprintf(elements, sizeof elements, " , count = %ld",
                      kCounters[record.counter - 1]().read(record.obj));
    char line[160];
    std::snprintf(line, sizeof line, "%s(%u) ponter = %p , ref = %ld%s\r\n",
                  record.className[0] ? record.className : "?", record.classId,
                  static_cast<void*>(record.obj), holders, elements);
    lines.Add(line);
}

// The leak report's object lines at exit: "object leak:<n>", then one line per object. Each
// shard stays locked while its lines are gathered, so records read are never freed meanwhile.
void WriteLeakedObjects() {
    const long total = ImObj_CensusCount();
    if (total == 0)
        return;
    LeakLines lines;
    char head[48];
    std::snprintf(head, sizeof head, "object leak:%ld\r\n", total);
    lines.Add(head);
    for (CensusShard& shard : g_shards) {
        ImSpinGuard guard(shard.lock);
        for (const CensusRecord* r = shard.head; r; r = r->next)
            if (r->obj)
                WriteLeakedObject(lines, *r);
    }
    lines.Write();
}

// ---- the switch -------------------------------------------------------------------------------

// Settles an undecided state to wanted; the state in force afterwards.
int Settle(int wanted) {
    int state = ImObj_kCensusUndecided;
    if (g_imObjCensusState.compare_exchange_strong(state, wanted, std::memory_order_acq_rel)) {
        if (wanted == ImObj_kCensusOn)
            ImLeak_SetObjectReport(&WriteLeakedObjects);
        return wanted;
    }
    return state;
}

int StateForAllocation() {
    const int state = g_imObjCensusState.load(std::memory_order_acquire);
    if (state != ImObj_kCensusUndecided)
        return state;
    return Settle(ImOs_EnvFlag(IMOBJ_CENSUS_ENV) ? ImObj_kCensusOn : ImObj_kCensusOff);
}

// Appends what pick takes from each recorded object of shard to out; false when memory ran
// out. The room is made before the shard is locked (allocating under the spin lock could wait
// for the allocator), and made again when the shard grew meanwhile.
template <class T, class Pick>
bool GatherShard(CensusShard& shard, ImLibVector<T>& out, Pick pick) {
    for (;;) {
        shard.lock.Lock();
        const size_t needed = out.size() + static_cast<size_t>(shard.count);
        if (needed <= out.capacity()) {
            for (const CensusRecord* r = shard.head; r; r = r->next)
                if (r->obj)
                    pick(*r, out);
            shard.lock.Unlock();
            return true;
        }
        shard.lock.Unlock();
        try {
            out.reserve(needed + needed / 8 + 16);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
}

template <class T, class Pick>
bool Gather(ImLibVector<T>& out, Pick pick) {
    for (CensusShard& shard : g_shards)
        if (!GatherShard(shard, out, pick))
            return false;
    return true;
}

// A live object's class, as its record names it.
struct ClassOf {
    unsigned id;
    char name[sizeof(CensusRecord::className)];
};

// A live object that the census keeps from going while it leaves the shards' locks: one more on
// its own count word, taken and given back without a call into the object.
struct PinnedObject {
    IImObj* obj;
    std::atomic<long>* countWord;
};

// The record's count word, which the census changes only to pin its object. The object owns it
// (a field of the object, never const); the record keeps it as a reader's pointer.
std::atomic<long>* CountWordOf(const CensusRecord& record) {
    return const_cast<std::atomic<long>*>(record.countWord);
}

// One more on the count while it is above 0 and the object is not gone; false for an object on
// its way out.
bool Pin(const PinnedObject& p) {
    long word = p.countWord->load(std::memory_order_relaxed);
    while (ImObjCountWord::Count(word) > 0 && !(word & ImObjCountWord::kGone)) {
        if (p.countWord->compare_exchange_weak(word, word + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed))
            return true;
    }
    return false;
}

// Gives the pin back; the caller holds a reference of its own by then, so the count stays
// above 0 and the object is never left without its last holder.
void Unpin(const PinnedObject& p) { p.countWord->fetch_sub(1, std::memory_order_release); }

void ReleaseAll(ImLibVector<IImObj*>& objects) {
    for (IImObj* obj : objects)
        obj->Release();
    objects.clear();
}

}  // namespace

// ---- heap objects' blocks -----------------------------------------------------------------------

void* ImObj_CensusAlloc(size_t size, size_t align) noexcept {
    if (StateForAllocation() != ImObj_kCensusOn)
        return ImObj_ClassNew(size, align);
    const size_t space = RecordSpace(align);
    if (size > SIZE_MAX - space)
        return nullptr;
    char* block = static_cast<char*>(ImObj_ClassNew(size + space, align));
    if (!block)
        return nullptr;
    CensusRecord* record = RecordOf(block + space);
    std::memset(static_cast<void*>(record), 0, sizeof(CensusRecord));
    record->space = static_cast<unsigned>(space);
    record->pendingNext = t_pending;
    t_pending = record;
    Link(record);
    return block + space;
}

// A heap object built with placement new into a plain block of its own (a string with its text
// inline) has no record: the block's tag is right in front of it.
void ImObj_CensusFree(void* p, size_t align) noexcept {
    if (!p)
        return;
    if (ImAlloc_IsBlock(p)) {
        ImObj_ClassFree(p, align);
        return;
    }
    CensusRecord* record = RecordOf(p);
    if (!record->countWord)
        DropPending(record);  // a constructor that threw
    Unlink(record);
    ImObj_ClassFree(static_cast<char*>(p) - record->space, align);
}

void ImObj_CensusRecord(void* block, IImObj* obj, const std::atomic<long>* countWord) {
    // The object's record is among this thread's pending ones; an object made with placement
    // new into memory of its own has none.
    CensusRecord* record = t_pending;
    while (record && record + 1 != block)
        record = record->pendingNext;
    if (!record)
        return;
    DropPending(record);
    const unsigned classId = obj->_GetExtentClassId();
    const char* name = obj->_GetExtentClassName();
    const uint8_t counter = CounterOf(classId);
    CensusShard& shard = ShardOf(record);
    ImSpinGuard guard(shard.lock);
    record->classId = classId;
    record->counter = counter;
    std::snprintf(record->className, sizeof record->className, "%s", name ? name : "");
    record->countWord = countWord;
    record->obj = obj;
}

void ImObj_CensusForget(void* block) {
    if (ImAlloc_IsBlock(block))
        return;  // made with placement new into a plain block: no record
    CensusRecord* record = RecordOf(block);
    CensusShard& shard = ShardOf(record);
    ImSpinGuard guard(shard.lock);
    record->obj = nullptr;
}

// ---- the host's side --------------------------------------------------------------------------

int ImObj_SetCensus(int on) {
    const int wanted = on ? ImObj_kCensusOn : ImObj_kCensusOff;
    if (Settle(wanted) == wanted)
        return 1;
    ImObj_ReportMisuse("ImObj_SetCensus", "heap objects exist already", kSource, __LINE__);
    return 0;
}

int ImObj_IsCensusOn() {
    return g_imObjCensusState.load(std::memory_order_acquire) == ImObj_kCensusOn ? 1 : 0;
}

long ImObj_CensusCount() {
    long total = 0;
    for (CensusShard& shard : g_shards) {
        ImSpinGuard guard(shard.lock);
        for (const CensusRecord* r = shard.head; r; r = r->next)
            total += r->obj ? 1 : 0;
    }
    return total;
}

int ImObj_CensusByClass(ImObjCensusClassVisitor visit, void* context) {
    ImLibVector<ClassOf> classes;
    ImLibMap<unsigned, std::pair<const char*, long>> byClass;  // names point into classes
    try {
        if (!Gather(classes, [](const CensusRecord& r, ImLibVector<ClassOf>& out) {
                ClassOf c{r.classId, ""};
                std::memcpy(c.name, r.className, sizeof c.name);
                out.push_back(c);
            }))
            throw std::bad_alloc();
        for (const ClassOf& c : classes) {
            auto& entry = byClass.emplace(c.id, std::make_pair(c.name, 0L)).first->second;
            ++entry.second;
        }
    } catch (const std::bad_alloc&) {
        ImObj_ReportFailure("ImObj_CensusByClass", "out of memory", kSource, __LINE__);
        return 0;
    }
    for (const auto& entry : byClass) {
        const ImObjCensusClass answer{entry.first, entry.second.first, entry.second.second};
        if (const int stop = visit(answer, context))
            return stop;
    }
    return 0;
}

int ImObj_CensusWalk(ImObjCensusVisitor visit, void* context) {
    ImLibVector<IImObj*> objects;
    if (!ImCensus_Snapshot(objects)) {
        ImObj_ReportFailure("ImObj_CensusWalk", "out of memory", kSource, __LINE__);
        return 0;
    }
    int stop = 0;
    for (IImObj* obj : objects)
        if (!stop)
            stop = visit(obj, context);
    ReleaseAll(objects);
    return stop;
}

// The snapshot is taken in two steps, so that no code of an object runs under a shard's lock
// (an outer counter's AddRef may make or free heap objects, which lists or unlists records and
// so takes a shard's lock): under the locks each live object is pinned by one more on its own
// count word, as TryAddRefFromNonZero would take it but never through an outer counter; with
// the locks left, each pin becomes a reference taken through AddRef (so an outer counter counts
// it too) and the pin is given back.
bool ImCensus_Snapshot(ImLibVector<IImObj*>& out) {
    out.clear();
    ImLibVector<PinnedObject> pinned;
    bool whole = Gather(pinned, [](const CensusRecord& r, ImLibVector<PinnedObject>& objects) {
        if (PinnedObject p{r.obj, CountWordOf(r)}; Pin(p))
            objects.push_back(p);
    });
    try {
        if (whole)
            out.reserve(pinned.size());
    } catch (const std::bad_alloc&) {
        whole = false;
    }
    for (const PinnedObject& p : pinned) {
        p.obj->AddRef();
        Unpin(p);
        if (whole)
            out.push_back(p.obj);
        else
            p.obj->Release();
    }
    return whole;
}
