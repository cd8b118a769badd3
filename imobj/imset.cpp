// The set interfaces' neutral bodies, the common base _CImSet0 (the algorithms over [0, count))
// and the set _CImSet.
#include "imobj/imset.h"

#include "imobj/imdepth.h"
#include "imobj/imprint_i.h"
#include "imobj/imseq.h"
#include "imobj/imwalk.h"
#include "imos/imlog_i.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

const char kSetSource[] = "imobj/imset";
enum { kLinePrintNull = 63 };

// The block of a set: a 32-bit count, padded so that the handles after it are aligned.
constexpr size_t kSlotHeader = alignof(CImObj) > sizeof(int32_t) ? alignof(CImObj)
                                                                 : sizeof(int32_t);
static_assert(kSlotHeader % alignof(CImObj) == 0, "slots after the header are aligned");

}  // namespace

// ---------------------------------------------------------------------------------------------
// IImSet and IImArray: the answers of a handle that holds no such container

void* IImSet::_QueryInterface(unsigned id) {
    return id == IImEnumAble::ClassId() ? static_cast<IImEnumAble*>(this) : nullptr;
}

int IImSet::SetCount(int) { return 0; }
int IImSet::GetCount() { return 0; }
CImObj IImSet::GetAt(int) { return CImObj(); }
void IImSet::SetAt(int, CImObj) {}
int IImSet::IndexOf(CImObj, int) { return -1; }
CImObj IImSet::FindIf(CImObj, IMSET_TEST, int*, CImObj) { return CImObj(); }
CImObj IImSet::SubSet(int, int) { return CImObj(); }
ImSetSpan IImSet::GetSpan() { return ImSetSpan(); }

void IImArray::Add(CImObj) {}
void IImArray::AddFront(CImObj) {}
int IImArray::MakeSpace(int, int, int) { return 0; }
void IImArray::SetMaxCount(int) {}
int IImArray::InsertAt(int, CImObj) { return 0; }
int IImArray::InsertAll(int, CImObj) { return 0; }
CImObj IImArray::RemoveRange(int, int, int) { return CImObj(); }
void IImArray::Remove(CImObj) {}
int IImArray::Reserve(int) { return 0; }
void IImArray::RemoveIndexes(CImObj) {}

// ---------------------------------------------------------------------------------------------
// _CImSet0: object operations

int _CImSet0::_Print(CImObj out, CImObjPrintArg& arg) {
    ImObj_WalkGuard<ImObj_PrintWalk> walk("Print", this);
    if (walk.Exceeded())
        return 1;
    const bool again = walk.Again() != nullptr;  // printed further up: the header only
    return ImObj_PrintContainer(
        *this, out, arg, kSetSource, kLinePrintNull, "<%s(0x%p) count = %d>\n",
        {CImObj(KindText()), CImObj(static_cast<void*>(this)), CImObj(GetCount())},
        [this, again](CImPrintChildren& print) {
            if (again)
                return;
            char name[16];
            for (int i = 0; i < GetCount(); ++i)
                print(ImSeq_IndexName(i, name), GetAt(i));
        });
}

CImObj _CImSet0::_AttrGet(CImObj key) { return GetAt(key.GetInt()); }

void _CImSet0::_AttrSet(CImObj key, CImObj value) { SetAt(key.GetInt(), value); }

int _CImSet0::_IsDataEqual(CImObj other) {
    IMOBJTYPE t = other.GetType();
    if (t == IMOBJ_NULL || t > IMOBJ_OBJ || (t == IMOBJ_OBJ && other.IsNull()))
        return 0;
    CImObT<IImSet> theirs(other);
    IImSet* set = theirs.GetInterface();
    // A pair already under comparison further up counts as equal there (the rest decides).
    ImObj_WalkGuard<ImObj_EqualWalk> walk("IsDataEqual", this, set);
    if (walk.Again())
        return 1;
    if (walk.Exceeded())
        return 0;
    int count = GetCount();
    if (count != set->GetCount())
        return 0;
    // Both spans are read again for each pair: the comparison before may have changed either.
    CImObj keep, theirKeep;
    for (int i = 0; i < count; ++i) {
        const CImObj* mine = ImSet_Read(*this, i, keep);
        const CImObj* their = ImSet_Read(*set, i, theirKeep);
        if (!mine || !their || !ImSeq_DataEqual(*mine, *their))
            return 0;
    }
    return 1;
}

CImObj _CImSet0::_ToStr() {
    if (_IsNull())
        return CImObj();
    ImObj_WalkGuard<ImObj_ToStrWalk> walk("ToStr", this);
    if (walk.Again() || walk.Exceeded())
        return CImObj();  // met again within its own text: it writes nothing there
    ImSeq_TextJoin join;
    if (!join.HasWriter())
        return CImObj();
    CImObj keep;
    for (int i = 0;; ++i) {
        // Read again after each element's text, which may change the collection.
        const CImObj* slot = ImSet_Read(*this, i, keep);
        if (!slot)
            break;
        const CImObj& e = *slot;
        const bool hasNext = i + 1 < GetCount();
        if (e.ReadType() != IMOBJ_OBJ) {
            join.Add(e, hasNext);  // a scalar's text runs no code of others
            continue;
        }
        CImObj held = e;  // an object's text may reach back into this collection
        join.Add(held, hasNext);
    }
    return join.Result();
}

CImObj _CImSet0::NewSetOfElements(int deep, CImObj* memo) {
    if (_IsNull())
        return CImObj();
    _CImSet* target = nullptr;
    return ImSeq_CopyWalk(
        this, memo,
        [&](CImObj& copy) {
            copy = ImNew_Set(GetCount());
            target = ImSet_Inner(copy);
            return target != nullptr;
        },
        [&] { return FillFrom(*target, deep, memo) != 0; });
}

int _CImSet0::FillFrom(IImSet& target, int deep, CImObj* memo) {
    ImSeq_FailureWatch memory;
    CImObj keep;
    for (int i = 0, count = GetCount(); i < count; ++i) {
        const CImObj* slot = ImSet_Read(*this, i, keep);  // again after each element's copy
        if (!slot)
            break;  // the collection shrank under the walk: the rest stays null
        if (slot->ReadType() != IMOBJ_OBJ || (!memo && deep != 1)) {
            target.SetAt(i, *slot);  // shared, or a scalar: no element code runs
            continue;
        }
        CImObj e = *slot;  // held while its own copy or move runs
        target.SetAt(i, memo ? e.Move(*memo) : e.Copy(1));
        if (memory.RanOut())
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// _CImSet0: searching, views and ranges

int _CImSet0::IndexOf(CImObj v, int mode) {
    if (v.IsNull())
        return -1;
    const IMOBJTYPE wanted = v.GetType();
    CImObj keep;
    for (int i = 0;; ++i) {
        const CImObj* slot = ImSet_Read(*this, i, keep);  // again after each comparison
        if (!slot)
            return -1;
        if (slot->ReadType() != wanted)
            continue;  // both equalities answer 0 for different type tags
        if (wanted != IMOBJ_OBJ) {
            if (ImSeq_DataEqual(*slot, v))  // scalars: both equalities compare values
                return i;
            continue;
        }
        CImObj e = *slot;  // held while the comparison runs
        if (mode == 1 ? e.IsDataEqual(v) : e.IsEqual(v))
            return i;
    }
}

CImObj _CImSet0::FindIf(CImObj a, IMSET_TEST test, int* where, CImObj b) {
    if (!test)
        return CImObj();
    CImObj keep;
    for (int i = 0;; ++i) {
        const CImObj* slot = ImSet_Read(*this, i, keep);  // again after each test
        if (!slot)
            break;
        if (slot->ReadType() != IMOBJ_OBJ || slot->ReadIsNull())
            continue;
        CImObj e = *slot;
        if (!test(e, a, b))
            continue;
        if (where)
            *where = i;
        return e;
    }
    return CImObj();
}

CImObj _CImSet0::SubSet(int start, int count) { return ImNew_SubSet(_ThisObj(), start, count); }

CImObj _CImSet0::NewEnum() { return GetCount() < 1 ? CImObj() : ImNew_SetEnum(_ThisObj()); }

CImObj _CImSet0::CopyRange(int start, int count) {
    if (start < 0)
        start = 0;
    int total = GetCount();
    if (start >= total)
        return CImObj();
    if (count == -1 || count > total - start)
        count = total - start;
    if (count < 1)
        return CImObj();
    CImObj range = ImNew_Set(count);
    _CImSet* target = ImSet_Inner(range);
    if (!target)
        return CImObj();
    CImObj* to = target->Slots();
    CImObj keep;
    for (int i = 0; i < count; ++i)  // sharing the elements runs no element code
        if (const CImObj* slot = ImSet_Read(*this, start + i, keep))
            to[i] = *slot;
    return range;
}

CImObj _CImSet0::GetKindName() { return CImObj(KindText()); }

// ---------------------------------------------------------------------------------------------
// Slot blocks

// A handle is a table pointer, a tag and a value with no address of its own in it, and slots are
// plain handles, so moving a slot's bytes to another slot and forgetting the source moves the
// element with its reference counted once.
static_assert(sizeof(CImObj) == 3 * sizeof(void*), "a handle is a table pointer, a tag, a value");

int ImSet_MaxSlots() {
    constexpr size_t bySize = (UINT32_MAX - kSlotHeader) / sizeof(CImObj);
    return bySize < static_cast<size_t>(INT_MAX) ? static_cast<int>(bySize) : INT_MAX;
}

CImObj* ImSet_AllocSlots(int n) {
    if (n <= 0 || n > ImSet_MaxSlots())
        return nullptr;
    // n <= ImSet_MaxSlots() keeps the block size within 32 bits.
    unsigned size = static_cast<unsigned>(kSlotHeader + static_cast<size_t>(n) * sizeof(CImObj));
    char* block = static_cast<char*>(IM_AllocMemory(size, nullptr, 0, 0));
    if (!block)
        return nullptr;
    *reinterpret_cast<int32_t*>(block) = n;
    return reinterpret_cast<CImObj*>(block + kSlotHeader);
}

CImObj* ImSet_NewSlots(int n) {
    CImObj* slots = ImSet_AllocSlots(n);
    if (slots)
        ImSet_ConstructNull(slots, 0, n);
    return slots;
}

void ImSet_ConstructNull(CImObj* slots, int from, int to) {
    for (int i = from; i < to; ++i)
        ::new (&slots[i]) CImObj();
}

void ImSet_FreeSlots(CImObj* slots, int n) {
    if (!slots)
        return;
    // Only slots holding an object have something to release; the others end without it. Slots
    // are plain handles, so the type is read and the handle destroyed without dispatch.
    for (int i = 0; i < n; ++i)
        if (slots[i].CImObj::GetType() == IMOBJ_OBJ)
            slots[i].CImObj::~CImObj();
    ImSet_ForgetSlots(slots);
}

void ImSet_ForgetSlots(CImObj* slots) {
    if (slots)
        IM_FreeMemory(reinterpret_cast<char*>(slots) - kSlotHeader);
}

void ImSet_RelocateSlots(CImObj* to, CImObj* from, int count, int index, int gap) {
    if (count > 0) {
        std::memcpy(static_cast<void*>(to), static_cast<const void*>(from),
                    static_cast<size_t>(index) * sizeof(CImObj));
        std::memcpy(static_cast<void*>(to + index + gap), static_cast<const void*>(from + index),
                    static_cast<size_t>(count - index) * sizeof(CImObj));
    }
    ImSet_ConstructNull(to, index, index + gap);
}

// ---------------------------------------------------------------------------------------------
// _CImSet

void _CImSet::InstallSlots(CImObj* slots, int count) {
    // The set holds its new slots before the old elements are released, so a release that
    // reaches back into it finds it consistent.
    CImObj* old = m_slots;
    int oldCount = m_slotCount;
    m_slots = slots;
    m_slotCount = count;
    ImSet_FreeSlots(old, oldCount);
}

void _CImSet::_Uninit() {
    FreeSlots();
    CImExtent::_Uninit();
}

int _CImSet::SetCount(int n) {
    if (_IsNull())
        return 0;
    if (n <= 0) {
        FreeSlots();
        return 0;
    }
    CImObj* slots = ImSet_NewSlots(n);
    if (!slots)
        return 0;
    InstallSlots(slots, n);
    return 1;
}

// A null set (uninitialised, or made null while it still holds slots) reads null handles and
// stores nothing.
CImObj _CImSet::GetAt(int i) {
    if (_IsNull() || i < 0 || i >= m_slotCount)
        return CImObj();
    return m_slots[i];
}

ImSetSpan _CImSet::GetSpan() {
    ImSetSpan span;
    if (!_IsNull() && m_slots) {
        span.m_data = m_slots;
        span.m_count = m_slotCount;
    }
    return span;
}

void _CImSet::SetAt(int i, CImObj v) {
    if (!_IsNull() && i >= 0 && i < m_slotCount)
        ImSeq_Replace(m_slots[i], v);
}

// ---------------------------------------------------------------------------------------------
// Factories

_CImSet* ImSet_Inner(CImObj& v) { return ImSeq_OwnObject<_CImSet>(v); }

CImObj ImNew_Set(int count) {
    if (count < 0)
        return CImObj();
    CImObTReleaser<_CImSet>* set = ImObj_NewRaw<_CImSet>(ImObj_GetNulFetch());
    CImObj handle = CImObj::Adopt(set);
    if (set && count > 0 && !set->SetCount(count))
        return CImObj();
    return handle;
}
