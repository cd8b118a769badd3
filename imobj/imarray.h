// The growable array _CImArray (internal), kept in its own header so that its storage can be
// reached where a test must plant a read of it.
#pragma once

#include "imobj/imset.h"

// One object holds the count, the capacity and the slot store: the elements live in the slots
// [0, m_arrayCount) of the slot block m_slots, whose slot count m_capacity is the capacity.
// Invariants: 0 <= m_arrayCount <= m_capacity <= ImSet_MaxSlots(); m_slots is null exactly when
// m_capacity is 0; the slots [0, m_arrayCount) are constructed handles, and the spare slots
// from m_arrayCount up are raw memory, constructed null when they are taken into use (so that
// growing never writes the spare part of a new block). In AddressSanitizer builds the spare
// slots are poisoned; the array unpoisons them as it takes them into use, and unpoisons the
// whole block before it gives it up. Every array is made as a CImObTReleaser<_CImArray>
// (ImNew_Array, CopyOrMove), which is final: the reads and appends ask its null test directly.
class IMOBJ_LOCAL _CImArray : public _CImSet0 {
public:
    IMOBJ_DECLARE_CLASS(_CImArray, _CImSet0, IMOBJ_NS_OBJLIB)

    _CImArray() = default;
    _CImArray(const _CImArray&) = delete;
    _CImArray& operator=(const _CImArray&) = delete;
    ~_CImArray() { DropStore(); }  // normally emptied by _Uninit already

    // Arguments: start capacity (negative counts as 0), growth step and capacity limit (each -1
    // when missing or null). 0 when the start capacity cannot be allocated.
    int _Init(IImFetch& args) override;
    void _Uninit() override {
        DropStore();
        CImExtent::_Uninit();
    }
    CImObj _CopyObj(int deep) override { return CopyOrMove(deep, nullptr); }
    CImObj _MoveObj(CImObj& memo) override { return CopyOrMove(1, &memo); }

    int SetCount(int n) override;
    int GetCount() override { return m_arrayCount; }
    CImObj GetAt(int i) override;
    void SetAt(int i, CImObj v) override;
    // The slots [0, m_arrayCount) of the store: a null array lends none.
    ImSetSpan GetSpan() override;

    void Add(CImObj v) override { InsertTaken(m_arrayCount, v); }
    void AddFront(CImObj v) override { InsertTaken(0, v); }
    int MakeSpace(int index, int addCount, int exact) override;
    void SetMaxCount(int n) override {
        if (!_IsNull())
            m_maxCount = n;
    }
    int InsertAt(int index, CImObj v) override { return InsertTaken(index, v); }
    int InsertAll(int index, CImObj source) override;
    CImObj RemoveRange(int index, int count, int wantRemoved) override;
    void Remove(CImObj v) override;
    int Reserve(int n) override;
    void RemoveIndexes(CImObj indexes) override;

    // The slots (borrowed: valid until the store is replaced) and the capacity.
    IMOBJ_NO_TYPE_CHECK CImObj* Slots() { return m_slots; }
    IMOBJ_NO_TYPE_CHECK int Capacity() const { return m_capacity; }

protected:
    const char* KindText() override { return "array"; }

private:
    // _IsNull answered by the final class every array is made as, without a call through the
    // table.
    bool IsNullHere();
    // GetAt's answer for an index outside [0, m_arrayCount) or a null array (reported).
    [[gnu::noinline, gnu::cold]] CImObj MissedGetAt();
    // InsertAt, taking v's reference over (v ends null). v is a plain handle (the by-value
    // argument of Add, AddFront or InsertAt), so it is relocated into its slot.
    int InsertTaken(int index, CImObj& v);
    int Clamp(int index) { return index < 0 ? 0 : (index > m_arrayCount ? m_arrayCount : index); }
    // What becomes of the slots of a store that is replaced: released with what they hold, or
    // forgotten because their elements were moved bitwise into the new store.
    enum class OldSlots { kRelease, kForget };
    // Installs slots (a block of capacity slots, taken over; null for none) whose first count
    // slots are constructed. The old block goes last, once the array is consistent again.
    void ReplaceStore(CImObj* slots, int capacity, int count, OldSlots old);
    void DropStore() { ReplaceStore(nullptr, 0, 0, OldSlots::kRelease); }
    // Sets the count to n within the current store: the slots taken into use are unpoisoned and
    // constructed null; those given back (which must be null) are poisoned.
    void SetUsed(int n);
    void PoisonSpare();
    void UnpoisonStore();
    // The capacity after removal leaves count elements in a store of capacity cap.
    int ShrunkCapacity(int count, int cap);
    // Moves the elements of slots [0, m_arrayCount) for which keep(i) holds to the front, in
    // order, into a smaller store when the shrink rule asks for one and it can be made,
    // otherwise in place; the others must already be null or be dropped by the move. The
    // count becomes remaining.
    template <class Keep>
    void Compact(int remaining, Keep&& keep);
    CImObj CopyOrMove(int deep, CImObj* memo);
    // The elements of source (a list head to tail, otherwise a set) in a new set; null for an
    // empty source or when the set cannot be made.
    static CImObj Gather(CImObj& source, bool& fromList);

    CImObj* m_slots = nullptr;
    int m_capacity = 0;
    int m_arrayCount = 0;
    int m_growBy = -1;
    int m_maxCount = -1;
};

