// The growable array _CImArray, and the deletion marker CImArrayDelFlag that its one-pass
// removal writes into the slots it is about to drop.
#include "imobj/imarray.h"

#include "imobj/imlist_i.h"
#include "imobj/imseq.h"
#include "imos/imasan.h"
#include "imos/imlog_i.h"

#include <cstring>
#include <new>

namespace {

const char kArraySource[] = "imobj/imset";
enum {
    kLineSetCountNull = 446,
    kLineSetCountGrow = 465,
    kLineGetAtNull = 480,
    kLineSetAtNull = 495,
    kLineInsertAtNull = 559,
    kLineInsertAtSpace = 573,
    kLineInsertAllNull = 585,
    kLineInsertAllListSpace = 610,
    kLineInsertAllSetSpace = 642,
    kLineMakeSpaceNull = 657,
    kLineRemoveRangeNull = 799,
    kLineRemoveRangeIndex = 804,
    kLineRemoveIndexesList = 850,
    kLineRemoveNull = 893,
};

void Report(const char* condition, int line) { IMOS_ReportCheck(condition, kArraySource, line); }

// The smallest capacity an array grows to or shrinks to.
constexpr int kMinCapacity = 16;

// Carries no data: being one means "this slot is being removed".
class CImArrayDelFlag : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(CImArrayDelFlag, CImExtent, IMOBJ_NS_IMCORE)
};

bool IsDelFlag(CImObj& v) {
    if (v.GetType() != IMOBJ_OBJ)
        return false;
    IImObj* p = v;
    return p->_Query(CImArrayDelFlag::ClassId()) != nullptr;
}

// The next creation argument, or a null handle once the source is at its end.
CImObj NextArg(IImFetch& args) { return args.IsEnd() ? CImObj() : args.Fetch(0); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation, copies and the store

int _CImArray::_Init(IImFetch& args) {
    CImObj first = NextArg(args);
    int capacity = first.GetInt();
    CImObj growBy = NextArg(args);
    CImObj maxCount = NextArg(args);
    m_growBy = growBy.IsNull() ? -1 : growBy.GetInt();
    m_maxCount = maxCount.IsNull() ? -1 : maxCount.GetInt();
    if (capacity <= 0)
        return 1;
    CImObj* slots = ImSet_AllocSlots(capacity);
    if (!slots)
        return 0;
    ReplaceStore(slots, capacity, 0, OldSlots::kRelease);
    return 1;
}

void _CImArray::SetUsed(int n) {
    if (m_slots && n > m_arrayCount) {
        IMOS_UNPOISON(m_slots + m_arrayCount,
                      static_cast<size_t>(n - m_arrayCount) * sizeof(CImObj));
        ImSet_ConstructNull(m_slots, m_arrayCount, n);
    } else if (m_slots && n < m_arrayCount)
        IMOS_POISON(m_slots + n, static_cast<size_t>(m_arrayCount - n) * sizeof(CImObj));
    m_arrayCount = n;
}

void _CImArray::PoisonSpare() {
    if (m_slots)
        IMOS_POISON(m_slots + m_arrayCount,
                    static_cast<size_t>(m_capacity - m_arrayCount) * sizeof(CImObj));
}

void _CImArray::UnpoisonStore() {
    if (m_slots)
        IMOS_UNPOISON(m_slots, static_cast<size_t>(m_capacity) * sizeof(CImObj));
}

void _CImArray::ReplaceStore(CImObj* slots, int capacity, int count, OldSlots old) {
    UnpoisonStore();  // the old block is read (or handed back) whole below
    CImObj* oldSlots = m_slots;
    const int oldCount = m_arrayCount;
    m_slots = slots;
    m_capacity = slots ? capacity : 0;
    m_arrayCount = slots ? count : 0;
    PoisonSpare();
    // With the array consistent, the old block goes, and with it whatever it still holds.
    if (old == OldSlots::kRelease)
        ImSet_FreeSlots(oldSlots, oldCount);
    else
        ImSet_ForgetSlots(oldSlots);
}

CImObj _CImArray::CopyOrMove(int deep, CImObj* memo) {
    if (_IsNull())
        return CImObj();
    _CImArray* copy = nullptr;
    auto make = [&](CImObj& handle) {
        CImObTReleaser<_CImArray>* made = ImObj_NewRaw<_CImArray>(ImObj_GetNulFetch());
        handle = CImObj::Adopt(made);
        copy = made;
        return copy != nullptr;
    };
    // The copy has the same capacity and settings and as many null elements, which then
    // receive the elements shared (deep 0), copied or moved.
    auto fill = [&] {
        copy->m_growBy = m_growBy;
        copy->m_maxCount = m_maxCount;
        if (m_capacity == 0)
            return true;
        CImObj* slots = ImSet_AllocSlots(m_capacity);
        if (!slots)
            return false;
        ImSet_ConstructNull(slots, 0, m_arrayCount);
        copy->ReplaceStore(slots, m_capacity, m_arrayCount, OldSlots::kRelease);
        return FillFrom(*copy, deep == 1 ? 1 : 0, memo) != 0;
    };
    return ImSeq_CopyWalk(this, memo, make, fill);
}

// ---------------------------------------------------------------------------------------------
// Reading and writing

inline bool _CImArray::IsNullHere() {
    return static_cast<CImObTReleaser<_CImArray>*>(this)->CImObTReleaser<_CImArray>::_IsNull() != 0;
}

ImSetSpan _CImArray::GetSpan() {
    ImSetSpan span;
    if (m_arrayCount > 0 && !IsNullHere()) {
        span.m_data = m_slots;
        span.m_count = m_arrayCount;
    }
    return span;
}

// A null array may still hold elements (one made null without being uninitialised), so every
// operation answers its null branch first.
CImObj _CImArray::GetAt(int i) {
    // The element read is all the hot path does; the rest is out of line.
    if (static_cast<unsigned>(i) < static_cast<unsigned>(m_arrayCount) && !IsNullHere())
        return m_slots[i];
    return MissedGetAt();
}

CImObj _CImArray::MissedGetAt() {
    if (IsNullHere())
        Report("_IsNull()", kLineGetAtNull);
    return CImObj();
}

void _CImArray::SetAt(int i, CImObj v) {
    if (IsNullHere())
        Report("_IsNull()", kLineSetAtNull);
    else if (i >= 0 && i < m_arrayCount)
        ImSeq_Replace(m_slots[i], v);
}

// ---------------------------------------------------------------------------------------------
// Growing

int _CImArray::MakeSpace(int index, int addCount, int exact) {
    if (_IsNull()) {
        Report("_IsNull()", kLineMakeSpaceNull);
        return 0;
    }
    if (addCount <= 0)
        return 0;
    index = Clamp(index);
    // Both terms are at most INT_MAX, so the sum fits a long long.
    long long needed = static_cast<long long>(m_arrayCount) + addCount;
    long long limit = ImSet_MaxSlots();
    if (needed > limit)
        return 0;  // more elements than a store can hold: fails like a failed allocation
    if (m_capacity >= needed) {
        CImObj* slots = m_slots;
        const int count = m_arrayCount;
        SetUsed(static_cast<int>(needed));
        for (int i = count - 1; i >= index; --i)
            ImSeq_Relocate(slots[i], slots[i + addCount]);  // the target slot is null
        return 1;
    }
    long long capacity = exact          ? needed
                         : m_growBy > 0 ? needed + m_growBy
                                        : (2 * needed > kMinCapacity ? 2 * needed : kMinCapacity);
    if (capacity > limit)
        capacity = limit;
    if (m_maxCount > 0 && capacity > m_maxCount)
        capacity = m_maxCount;
    if (capacity < needed)
        return 0;
    // The elements move to the new store bitwise; the old block goes without them.
    const int n = static_cast<int>(capacity);
    CImObj* slots = ImSet_AllocSlots(n);
    if (!slots)
        return 0;
    ImSet_RelocateSlots(slots, m_slots, m_arrayCount, index, addCount);
    ReplaceStore(slots, n, static_cast<int>(needed), OldSlots::kForget);
    return 1;
}

int _CImArray::InsertTaken(int index, CImObj& v) {
    if (IsNullHere()) {
        Report("_IsNull()", kLineInsertAtNull);
        return 0;
    }
    // Appending with room: nothing moves.
    if (index >= m_arrayCount && m_arrayCount < m_capacity) {
        CImObj* slot = m_slots + m_arrayCount;
        IMOS_UNPOISON(slot, sizeof(CImObj));
        v.RelocateTo(*::new (static_cast<void*>(slot)) CImObj());
        ++m_arrayCount;
        return 1;
    }
    index = Clamp(index);
    if (!MakeSpace(index, 1, 0)) {
        Report("!MakeSpace( iIndex , 1 )", kLineInsertAtSpace);
        return 0;
    }
    v.RelocateTo(m_slots[index]);  // the opened slot is null
    return 1;
}

CImObj _CImArray::Gather(CImObj& source, bool& fromList) {
    fromList = source.GetExtType() == IMOBJEXT_LIST;
    CImObj gathered;
    if (fromList) {
        CImObT<IImList> list(source);
        int count = list->GetCount();
        if (count < 1)
            return CImObj();
        gathered = ImNew_Set(count);
        _CImSet* target = ImSet_Inner(gathered);
        if (!target)
            return CImObj();
        int i = 0;
        for (IMLISTPOS pos = list->GetHeadPosition(); pos && i < count;)
            target->SetAt(i++, list->GetNext(pos));
        return gathered;
    }
    CImObT<IImSet> set(source);
    IImSet* from = set.GetInterface();
    int count = from->GetCount();
    if (count < 1)
        return CImObj();
    gathered = ImNew_Set(count);
    _CImSet* target = ImSet_Inner(gathered);
    if (!target)
        return CImObj();
    for (int i = 0; i < count; ++i)
        target->SetAt(i, from->GetAt(i));
    return gathered;
}

int _CImArray::InsertAll(int index, CImObj source) {
    if (_IsNull()) {
        Report("_IsNull()", kLineInsertAllNull);
        return 0;
    }
    // The source is read completely before any space is opened: it may be this array or a
    // view of it.
    bool fromList = false;
    CImObj gathered = Gather(source, fromList);
    _CImSet* items = ImSet_Inner(gathered);
    if (!items)
        return 0;
    int count = items->GetCount();
    index = Clamp(index);
    if (!MakeSpace(index, count, 0)) {
        Report("!MakeSpace( iIndex , addCount )",
               fromList ? kLineInsertAllListSpace : kLineInsertAllSetSpace);
        return 0;
    }
    CImObj* from = items->Slots();
    for (int i = 0; i < count; ++i)
        ImSeq_Relocate(from[i], m_slots[index + i]);  // the opened slots are null
    return 1;
}

int _CImArray::Reserve(int n) {
    if (_IsNull())
        return 0;
    int count = m_arrayCount;
    if (count >= n)
        return 1;
    int r = MakeSpace(count, n - count, 1);
    if (r)
        SetUsed(count);
    return r;
}

int _CImArray::SetCount(int n) {
    if (_IsNull()) {
        Report("_IsNull()", kLineSetCountNull);
        return 0;
    }
    if (n < 0)
        return 0;
    int count = m_arrayCount;
    if (n == count)
        return 1;
    if (n == 0) {
        DropStore();
        return 1;
    }
    if (n < count) {
        RemoveRange(n, count - n, 0);
        return m_arrayCount == n ? 1 : 0;
    }
    if (!MakeSpace(count, n - count, 0)) {
        Report("!MakeSpace( m_arrayCount , (c - m_arrayCount))", kLineSetCountGrow);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Removing

int _CImArray::ShrunkCapacity(int count, int cap) {
    if (cap <= kMinCapacity)
        return cap;
    long long shrunk = cap;
    if (m_growBy > 0) {
        if (static_cast<long long>(count) + 2LL * m_growBy < cap)
            shrunk = static_cast<long long>(count) + m_growBy;
    } else if (count <= cap / 4) {
        shrunk = 2LL * count;
    }
    return shrunk < kMinCapacity ? kMinCapacity : static_cast<int>(shrunk);
}

template <class Keep>
void _CImArray::Compact(int remaining, Keep&& keep) {
    int cap = m_capacity;
    int shrunk = ShrunkCapacity(remaining, cap);
    CImObj* slots = m_slots;
    if (shrunk < cap) {
        if (CImObj* to = ImSet_AllocSlots(shrunk)) {
            for (int i = 0, w = 0; i < m_arrayCount; ++i)
                if (keep(i))
                    ImSeq_Relocate(slots[i], to[w++]);
            // The dropped slots are released with the old block.
            ReplaceStore(to, shrunk, remaining, OldSlots::kRelease);
            return;
        }
        // No smaller store: compact in place instead.
    }
    CImObj dropped;
    for (int i = 0, w = 0; i < m_arrayCount; ++i) {
        if (!keep(i)) {
            slots[i].DetachTo(dropped);  // a marker or a null slot: nothing of the caller's
            continue;
        }
        if (w != i)
            ImSeq_Relocate(slots[i], slots[w]);  // the target slot is null
        ++w;
    }
    SetUsed(remaining);
}

CImObj _CImArray::RemoveRange(int index, int count, int wantRemoved) {
    if (_IsNull()) {
        Report("_IsNull()", kLineRemoveRangeNull);
        return CImObj();
    }
    if (index < 0 || index >= m_arrayCount) {
        Report("iIndex < 0 || iIndex >= m_arrayCount", kLineRemoveRangeIndex);
        return CImObj();
    }
    if (count == -1 || count > m_arrayCount - index)
        count = m_arrayCount - index;
    else if (count <= 0)
        return CImObj();
    // The removed elements are taken out first and released only once the array is
    // consistent again (or handed to the caller).
    CImObj removed;
    CImObj* slots = m_slots;
    if (count == 1) {
        slots[index].DetachTo(removed);
    } else {
        removed = ImNew_Set(count);
        _CImSet* taken = ImSet_Inner(removed);
        if (!taken)
            return CImObj();  // nothing removed
        for (int i = 0; i < count; ++i)
            slots[index + i].DetachTo(taken->Slots()[i]);
    }
    int end = index + count;
    Compact(m_arrayCount - count, [index, end](int i) { return i < index || i >= end; });
    return wantRemoved ? removed : CImObj();
}

void _CImArray::Remove(CImObj v) {
    if (_IsNull()) {
        Report("_IsNull()", kLineRemoveNull);
        return;
    }
    // The slots are read again after each comparison: IsEqual may call element code.
    for (int i = 0; i < m_arrayCount; ++i) {
        if (m_slots[i].IsEqual(v)) {
            RemoveRange(i, 1, 0);
            return;
        }
    }
}

void _CImArray::RemoveIndexes(CImObj indexes) {
    int count = GetCount();
    if (_IsNull() || count < 1)
        return;
    IImFetch& none = ImObj_GetNulFetch();
    CImObT<IImEnum> items(CImObT<IImEnumAble>(indexes)->NewEnum());
    if (items->IsEnd(none))
        return;
    // The list is checked completely before anything changes: one flag per element.
    unsigned char* listed =
        static_cast<unsigned char*>(IM_AllocMemory(static_cast<unsigned>(count), nullptr, 0, 0));
    if (!listed)
        return;
    std::memset(listed, 0, static_cast<size_t>(count));
    int k = 0;
    bool valid = true;
    for (; valid && !items->IsEnd(none); items->Next(none)) {
        CImObj v = items->GetCurrent(none);
        IMOBJTYPE t = v.GetType();
        int i = v.GetInt();
        valid = (t == IMOBJ_INT || t == IMOBJ_UINT) && i >= 0 && i < count && !listed[i];
        if (valid) {
            listed[i] = 1;
            ++k;
        }
    }
    if (!valid) {
        Report("iIndex < 0 || iIndex >= m_arrayCount || repeated index", kLineRemoveIndexesList);
        IM_FreeMemory(listed);
        return;
    }
    // Each listed element is moved out (released at the end) and its slot marked.
    CImObj removed = ImNew_Set(k);
    _CImSet* taken = ImSet_Inner(removed);
    CImObj marker = ImObj_NewObject<CImArrayDelFlag>(none);
    if (!taken || marker.IsNull()) {
        IM_FreeMemory(listed);
        return;
    }
    CImObj* slots = m_slots;
    for (int i = 0, j = 0; i < count; ++i) {
        if (!listed[i])
            continue;
        slots[i].DetachTo(taken->Slots()[j++]);
        slots[i] = marker;
    }
    IM_FreeMemory(listed);
    Compact(count - k, [slots](int i) { return !IsDelFlag(slots[i]); });
}

// ---------------------------------------------------------------------------------------------
// Factory

CImObj ImNew_Array(IImFetch& args) { return ImObj_NewObject<_CImArray>(args); }
