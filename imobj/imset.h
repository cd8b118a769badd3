// The slot blocks that sets and arrays keep their elements in, the set class (internal) _CImSet,
// and the factories of sub-sets and set enumerators.
#pragma once

#include "imobj/imset_i.h"

// Marks the few inline members that a test reaches from outside the library, where the
// sanitizer's dynamic type check would need the class's type information, a hidden symbol.
#if defined(__clang__)
#define IMOBJ_NO_TYPE_CHECK __attribute__((no_sanitize("vptr")))
#else
#define IMOBJ_NO_TYPE_CHECK
#endif

// Slot blocks, the storage of sets and arrays: n handles after a 32-bit count header, in one
// block of the tracked allocator. n is at most ImSet_MaxSlots(), the largest count whose block
// size fits the allocator's 32-bit size; the functions refuse other counts as a failed
// allocation.
IMOBJ_LOCAL int ImSet_MaxSlots();
// n uninitialised slots; null when n is outside [1, ImSet_MaxSlots()] or memory ran out.
IMOBJ_LOCAL CImObj* ImSet_AllocSlots(int n);
// n null slots; null as ImSet_AllocSlots.
IMOBJ_LOCAL CImObj* ImSet_NewSlots(int n);
// Constructs the uninitialised slots [from, to) as null handles.
IMOBJ_LOCAL void ImSet_ConstructNull(CImObj* slots, int from, int to);
// Destroys the first n slots (releasing what they hold) and frees the block, whatever lies
// beyond them; null does nothing.
IMOBJ_LOCAL void ImSet_FreeSlots(CImObj* slots, int n);
// Frees the block without touching its slots: their elements have been moved elsewhere.
IMOBJ_LOCAL void ImSet_ForgetSlots(CImObj* slots);
// Fills the uninitialised slots [0, count + gap) of to with from's first count slots moved over
// bitwise and gap null slots opened at index (0 <= index <= count). from's slots [0, count) must
// then be forgotten (ImSet_ForgetSlots), not destroyed.
IMOBJ_LOCAL void ImSet_RelocateSlots(CImObj* to, CImObj* from, int count, int index, int gap);

// n value slots in one slot block. Invariants: m_slots is null exactly when m_slotCount is 0,
// and 0 <= m_slotCount <= ImSet_MaxSlots().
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

private:
    // Takes slots over (count handles) and then destroys the old slots.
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
// The collection obj views when obj is a sub-set (borrowed, held by obj), else null.
IMOBJ_LOCAL IImObj* ImSet_SubSetParent(IImObj* obj);
