// The indexed containers: IImSet (a fixed-size record of n value slots), IImArray (a growable
// vector that extends it with inserting and removing operations), and _CImSet0, the common base
// of the library's set, array and sub-set (a live view on a range of another one).
//
// Ownership: CImObj arguments are passed by value and released by the callee in every case;
// CImObj results are new handles owned by the caller. Reading returns copies of the stored
// handles, so stored objects are shared; CopyRange shares them too, Copy(1) copies them. GetSpan
// instead lends the slots themselves (ImSetSpan), valid until the container next changes.
//
// Indexes are 0-based and checked: an index outside [0, count) reads a null handle and writes
// nothing. The bodies below are the neutral answers of a handle that holds no such container:
// count 0, null handles, -1 for a search, 0 for an operation that could not be done. The
// library's containers send misuse of a live or null array to the internal-check report
// (source "imobj/imset") and answer the same neutral values.
//
// Walks (searches, copies, equality, text, printing) call out to the elements and to the print
// sink: code they call must not change the container being walked. A walk reads each element in
// place through the container's span and reads the span again after every call into element
// code, holding its own reference to an element object while that object's code runs, so such a
// change never reaches freed memory, but what the walk answers is then unspecified. A container met again within one walk on the same thread (one
// that holds itself) is walked once there: printing shows its header only, its text adds nothing,
// a comparison counts the pair as equal, and a copy or move gives the copy in progress.
//
// Each carries the enumerable facet IImEnumAble (its second base), whose NewEnum gives an
// index-based enumerator, or a null handle for an empty collection.
//
// Containers are not synchronised: callers that share one between threads bracket their use
// with ImObj_Lock / ImObj_Unlock.
#pragma once

#include "imobj/_imobj.h"
#include "imobj/imenum_i.h"

// FindIf's test: called with the element, a and b; non-zero means found.
typedef int (*IMSET_TEST)(CImObj element, CImObj a, CImObj b);

// A borrowed view of a set's, array's or sub-set's slots, from IImSet::GetSpan: m_count handles
// from m_data, read in place (with CImObj's const readers) without a call or a copy per element.
// It is valid until the container next changes or ends: any SetAt, SetCount, insert, removal,
// growth (Add, Reserve, MakeSpace) or the container's _Uninit may move or release the slots, and
// SetAt releases the value the slot held. Code that may change the container (element code
// called from a loop over the span) must be followed by a fresh GetSpan. A handle read from a
// slot stays valid as long as the span; copy it to keep its value longer. An empty span (null
// m_data, count 0) stands for a null handle, an uninitialised or empty container.
struct ImSetSpan {
    // The first slot; null for an empty span.
    const CImObj* m_data = nullptr;
    // The number of slots.
    int m_count = 0;

    // The first slot, for range-based for.
    const CImObj* begin() const { return m_data; }
    // One past the last slot.
    const CImObj* end() const { return m_data + m_count; }
    // The number of slots.
    int size() const { return m_count; }
    // Slot i, which must lie in [0, m_count).
    const CImObj& operator[](int i) const { return m_data[i]; }
};

// The set interface: a fixed-size record of value slots (see the top of this header).
class IMOBJ_API IImSet : public CImExtent, public IImEnumAble {
public:
    IMOBJ_CLASS_ID(IImSet, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImSet, CImExtent)

    // One null test and one self handle answer for both bases.
    int _IsNull() override { return CImExtent::_IsNull(); }
    int _IsNotNull() override { return _IsNull() == 0 ? 1 : 0; }
    CImObj _ThisObj() override { return CImExtent::_ThisObj(); }
    void _ResetNull() override {}
    // The enumerable facet for the "IImEnumAble@OBJLIB" id.
    void* _QueryInterface(unsigned id) override;

    // A set: n null slots, dropping the old contents; 1 when n > 0 and the slots exist. An array
    // keeps its first n elements and pads with null handles.
    virtual int SetCount(int n);
    // The number of slots; 0 for a null set.
    virtual int GetCount();
    // The value in slot i; null outside [0, count).
    virtual CImObj GetAt(int i);
    // Stores v in slot i, releasing the old value; nothing outside [0, count).
    virtual void SetAt(int i, CImObj v);
    // The index of the first element equal to v (mode 1: IsDataEqual, otherwise IsEqual); -1
    // when none, or when v is a null handle or null object.
    virtual int IndexOf(CImObj v, int mode);
    // The first element holding a non-null object for which test(element, a, b) answers
    // non-zero; its index goes to *where when where is not null. Scalars are skipped.
    virtual CImObj FindIf(CImObj a, IMSET_TEST test, int* where, CImObj b);
    // A live view on [start, start + count) of this collection (count -1: to the end); null when
    // the range does not fit. Writes through the view reach this collection.
    virtual CImObj SubSet(int start, int count);
    // The slots [0, count) in place (see ImSetSpan for how long they stay valid); a sub-set's
    // span is its range of its parent's slots, cut at the parent's current end. Empty for a
    // null, uninitialised or empty collection.
    virtual ImSetSpan GetSpan();
};

// The array interface: a growable set with inserting and removing operations.
class IMOBJ_API IImArray : public IImSet {
public:
    IMOBJ_CLASS_ID(IImArray, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImArray, IImSet)

    // InsertAt(GetCount(), v) and InsertAt(0, v).
    virtual void Add(CImObj v);
    // InsertAt(0, v).
    virtual void AddFront(CImObj v);
    // Opens addCount null slots at index (clamped to [0, count]); exact 1 grows the capacity to
    // exactly what is needed. 1 on success; 0 (nothing changed) when the space cannot be made.
    virtual int MakeSpace(int index, int addCount, int exact);
    // The capacity limit; <= 0 means none.
    virtual void SetMaxCount(int n);
    // Inserts v at index (clamped to [0, count]); 1, or 0 when there is no room.
    virtual int InsertAt(int index, CImObj v);
    // Inserts every element of source (a list head to tail, otherwise a set from index 0) at
    // index; source may be this array or a view of it. 1, or 0 for an empty source or no room.
    virtual int InsertAll(int index, CImObj source);
    // Removes count elements from index (count -1, or one that runs past the end: to the end).
    // With wantRemoved the result is the removed element (count 1) or a new set of them.
    virtual CImObj RemoveRange(int index, int count, int wantRemoved);
    // Removes the first element that IsEqual v.
    virtual void Remove(CImObj v);
    // Raises the capacity to exactly n without adding elements; 1 when there is room for n.
    virtual int Reserve(int n);
    // Removes, in one pass, the elements at the distinct indexes listed by an enumerable
    // collection of integers. An index outside [0, count), a repeated index or a non-integer
    // entry removes nothing and is reported.
    virtual void RemoveIndexes(CImObj indexes);
};

// The common base of the library's set, array and sub-set: the algorithms over [0, count)
// (search, sub-sets, copies, equality, text, printing, attributes, enumeration) are written
// once here in terms of GetCount, GetAt and SetAt, which each class supplies. A typed handle
// CImObT<_CImSet0> reaches the two operations of its own below.
class IMOBJ_API _CImSet0 : public IImArray {
public:
    IMOBJ_CLASS_ID(_CImSet0, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(_CImSet0, IImArray)

    IMOBJEXT _GetExtType() override { return IMOBJEXT_SET; }
    // "<kind(0x...) count = n>" and one child per element, named by its index.
    int _Print(CImObj out, CImObjPrintArg& arg) override;
    // Attribute i is element i.
    CImObj _AttrGet(CImObj key) override;
    void _AttrSet(CImObj key, CImObj value) override;
    int _AttrCount() override { return GetCount(); }
    // 1 when other holds a collection of the same count whose elements are pairwise
    // IsDataEqual; a value that holds no set reads as an empty one.
    int _IsDataEqual(CImObj other) override;
    // The elements' texts joined with "," by the list rule, through a buffer writer of the
    // memory-procedures module; null without that module.
    CImObj _ToStr() override;

    int IndexOf(CImObj v, int mode) override;
    CImObj FindIf(CImObj a, IMSET_TEST test, int* where, CImObj b) override;
    CImObj SubSet(int start, int count) override;
    // An index-based enumerator at index 0; null for an empty collection.
    CImObj NewEnum() override;

    // A new set holding the elements [start, start + count), shared, not copied. start < 0
    // counts as 0; count -1 (or one past the end) runs to the end; null for fewer than 1.
    virtual CImObj CopyRange(int start, int count);
    // "set" or "array", as a string.
    virtual CImObj GetKindName();

protected:
    // The kind name as text.
    virtual const char* KindText() { return "set"; }
    // A new plain set holding each element of [0, GetCount()), copied with Copy(1) when deep is
    // 1, moved with memo when memo is not null, shared otherwise. An empty collection gives an
    // empty set. Null when the set cannot be made, or when memory ran out copying or moving an
    // element (nothing half-made is left behind).
    CImObj NewSetOfElements(int deep, CImObj* memo);
    // Stores the elements of this collection into slots [0, GetCount()) of target, as above; 0
    // when memory ran out copying or moving an element.
    int FillFrom(IImSet& target, int deep, CImObj* memo);
};
