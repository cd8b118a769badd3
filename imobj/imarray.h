// The growable array _CImArray (internal), kept in its own header so that its storage can be
// reached where a test must plant a read of it.
#pragma once

#include "imobj/imset.h"

// Elements live in the slots [0, m_arrayCount) of the inner set m_store, whose slot count is
// the capacity. Invariants: 0 <= m_arrayCount <= capacity; the slots from m_arrayCount up hold
// null handles; m_inner is the _CImSet inside m_store (null exactly when there is no store, and
// then the capacity and the count are 0). In AddressSanitizer builds the spare slots (from
// m_arrayCount to the capacity) are poisoned; the array unpoisons them as it takes them into
// use, and unpoisons the whole store before it is released.
class IMOBJ_LOCAL _CImArray : public _CImSet0 {
public:
    IMOBJ_DECLARE_CLASS(_CImArray, _CImSet0, IMOBJ_NS_OBJLIB)

    _CImArray() = default;
    _CImArray(const _CImArray&) = delete;
    _CImArray& operator=(const _CImArray&) = delete;
    ~_CImArray() { UnpoisonStore(); }  // the store's own teardown reads every slot

    // Arguments: start capacity (negative counts as 0), growth step and capacity limit (each -1
    // when missing or null). 0 when the start capacity cannot be allocated.
    int _Init(IImFetch& args) override;
    void _Uninit() override {
        CImObj none;
        ReplaceStore(none, 0);
        CImExtent::_Uninit();
    }
    CImObj _CopyObj(int deep) override { return CopyOrMove(deep, nullptr); }
    CImObj _MoveObj(CImObj& memo) override { return CopyOrMove(1, &memo); }

    int SetCount(int n) override;
    int GetCount() override { return m_arrayCount; }
    CImObj GetAt(int i) override;
    void SetAt(int i, CImObj v) override;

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
    IMOBJ_NO_TYPE_CHECK CImObj* Slots() { return m_inner ? m_inner->Slots() : nullptr; }
    IMOBJ_NO_TYPE_CHECK int Capacity() const { return m_inner ? m_inner->SlotCount() : 0; }

protected:
    const char* KindText() override { return "array"; }

private:
    // InsertAt, taking v's reference over (v ends null). v is a plain handle (the by-value
    // argument of Add, AddFront or InsertAt), so it is relocated into its slot.
    int InsertTaken(int index, CImObj& v);
    int Clamp(int index) { return index < 0 ? 0 : (index > m_arrayCount ? m_arrayCount : index); }
    // Installs store (taken over) with count elements; the old store is released last.
    void ReplaceStore(CImObj& store, int count);
    // Sets the count to n within the current store, unpoisoning the slots taken into use or
    // poisoning those given back.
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

    CImObT<IImSet> m_store;
    _CImSet* m_inner = nullptr;  // borrowed from m_store
    int m_arrayCount = 0;
    int m_growBy = -1;
    int m_maxCount = -1;
};

