// The set class (internal) _CImSet, which also serves as the inner store of arrays, and the
// factories of sub-sets and set enumerators.
#pragma once

#include "imobj/imset_i.h"

// Marks the few inline members that a test reaches from outside the library, where the
// sanitizer's dynamic type check would need the class's type information, a hidden symbol.
#if defined(__clang__)
#define IMOBJ_NO_TYPE_CHECK __attribute__((no_sanitize("vptr")))
#else
#define IMOBJ_NO_TYPE_CHECK
#endif

// n value slots in one block of the tracked allocator: a count header, then n handles, each
// constructed null. Invariants: m_slots is null exactly when m_slotCount is 0, and
// 0 <= m_slotCount <= MaxSlots().
class IMOBJ_LOCAL _CImSet : public _CImSet0 {
public:
    IMOBJ_DECLARE_CLASS(_CImSet, _CImSet0, IMOBJ_NS_OBJLIB)

    _CImSet() = default;
    _CImSet(const _CImSet&) = delete;
    _CImSet& operator=(const _CImSet&) = delete;
    ~_CImSet() { FreeSlots(); }

    void _Uninit() override;
    CImObj _CopyObj(int deep) override { return NewSetOfElements(deep == 1 ? 1 : 0, nullptr); }
    CImObj _MoveObj(CImObj& memo) override { return NewSetOfElements(1, &memo); }

    // Allocates the new slots before the old ones go, so a failure (or a count whose block size
    // would not fit 32 bits) answers 0 and leaves the contents as they were. n <= 0 drops the
    // slots and answers 0.
    int SetCount(int n) override;
    int GetCount() override { return m_slotCount; }
    CImObj GetAt(int i) override;
    void SetAt(int i, CImObj v) override;

    // The slots, borrowed: valid until the next SetCount or the end of the set.
    IMOBJ_NO_TYPE_CHECK CImObj* Slots() { return m_slots; }
    IMOBJ_NO_TYPE_CHECK int SlotCount() const { return m_slotCount; }
    // The largest slot count whose block fits the allocator's 32-bit size.
    static int MaxSlots();
    // Gives this set, which has no slots, n slots holding from's first count slots moved over
    // bitwise with gap null slots opened at index (0 <= index <= count, count + gap <= n,
    // count <= from's slot count), the rest null; from ends without slots, releasing nothing.
    // Only the slots that receive no element are constructed. 0 (nothing changed) when the
    // block cannot be allocated.
    int TakeRelocated(_CImSet& from, int n, int count, int index, int gap);

private:
    // n uninitialised slots after a count header; null on failure.
    static CImObj* AllocSlots(int n);
    // Takes slots over (count handles after a header) and then destroys the old slots.
    void InstallSlots(CImObj* slots, int count);
    void FreeSlots() { InstallSlots(nullptr, 0); }

    CImObj* m_slots = nullptr;
    int m_slotCount = 0;
};

// The _CImSet that v holds itself (borrowed, valid while v holds it), or null; a reference object
// is not followed, so the result never depends on a target that another thread may drop. The
// library calls it on sets it has just made.
IMOBJ_LOCAL _CImSet* ImSet_Inner(CImObj& v);
// A new sub-set viewing [start, start + count) of parent (count -1: to its end); null when the
// range does not fit.
IMOBJ_LOCAL CImObj ImNew_SubSet(CImObj parent, int start, int count);
// A new enumerator over owner at index 0; null when owner is empty.
IMOBJ_LOCAL CImObj ImNew_SetEnum(CImObj owner);
