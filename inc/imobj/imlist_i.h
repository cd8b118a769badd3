// The list object interface IImList: an ordered sequence of values walked by position or index.
//
// Ownership: CImObj arguments are passed by value and released by the callee in every case;
// CImObj results are new handles owned by the caller (reading operations return copies of the
// stored handles, so stored objects are shared, not copied). Positions are borrowed node
// addresses (IMLISTPOS): a position stays valid until its own node is removed, and must be used
// with the list it came from. ImListCursor (at the end of this header) walks the elements in
// place, borrowed, until the list next changes.
//
// A list also carries the enumerable facet IImEnumAble (its second base), whose NewEnum gives a
// list enumerator positioned at the head, or a null handle for an empty list.
//
// The bodies below are the neutral answers of a handle that holds no list, and of a null
// (uninitialised) list: 0, a null position, a null handle or -1. Nothing is reported for them.
//
// Insertion modes (every insert, and AddSorted with a predicate): mode 0 inserts always; mode 1
// refuses a value when an element IsEqual or IsDataEqual to it exists; any other non-zero mode
// refuses on IsEqual alone. A refused insert returns a null position.
//
// Walks (searches, copies, equality, text, printing) hold a position into the list while they
// call out to its elements or to the print sink: code they call must not change the list being
// walked. Such a change is detected: the walk stops there with an internal-check report (a copy
// then answers null, a comparison 0). A list met again within one walk on the same thread (one
// that holds itself) is walked once there: printing shows its header only, its text adds
// nothing, a comparison counts the pair as equal, and a copy or move gives the copy in progress.
//
// A list is not synchronised: callers that share one between threads bracket their use with
// ImObj_Lock / ImObj_Unlock.
#pragma once

#include "imobj/_imobj.h"
#include "imobj/imenum_i.h"

// A position in a list object: the address of its node, null for none.
typedef IMList<CImObj>::Position IMLISTPOS;

// AddSorted's ordering predicate: called with the new value first and an existing element
// second; non-zero means the new value goes before that element.
typedef int (*IMLIST_BEFORE)(CImObj value, CImObj element);

// The list interface: a doubly linked sequence of values (see the top of this header).
class IMOBJ_API IImList : public CImExtent, public IImEnumAble {
public:
    IMOBJ_CLASS_ID(IImList, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImList, CImExtent)

    // One null test and one self handle answer for both bases.
    int _IsNull() override { return CImExtent::_IsNull(); }
    int _IsNotNull() override { return _IsNull() == 0 ? 1 : 0; }
    CImObj _ThisObj() override { return CImExtent::_ThisObj(); }
    void _ResetNull() override {}
    // The enumerable facet for the "IImEnumAble@OBJLIB" id.
    void* _QueryInterface(unsigned id) override;

    // The number of elements; 0 for a null list.
    virtual int GetCount();
    // The position of the head element; null for an empty list.
    virtual IMLISTPOS GetHeadPosition();
    // The value at pos, stepping pos toward the tail (null past the end).
    virtual CImObj GetNext(IMLISTPOS& pos);
    // The position of the tail element; null for an empty list.
    virtual IMLISTPOS GetTailPosition();
    // The value at pos, stepping pos toward the head.
    virtual CImObj GetPrev(IMLISTPOS& pos);
    // The value at pos; null for a null position.
    virtual CImObj GetAt(IMLISTPOS pos);
    // The head element's value; null for an empty list.
    virtual CImObj GetHead();
    // The tail element's value; null for an empty list.
    virtual CImObj GetTail();
    // Appends v (mode: see the insertion modes); its position, or null when refused.
    virtual IMLISTPOS AddTail(CImObj v, int mode);
    // Inserts v at the head (mode: see the insertion modes); its position, or null when refused.
    virtual IMLISTPOS AddHead(CImObj v, int mode);
    // Inserts v before pos (mode: see the insertion modes); its position, or null when refused or
    // pos is null.
    virtual IMLISTPOS InsertBefore(IMLISTPOS pos, CImObj v, int mode);
    // Inserts v after pos (mode: see the insertion modes); its position, or null when refused or
    // pos is null.
    virtual IMLISTPOS InsertAfter(IMLISTPOS pos, CImObj v, int mode);
    // Removes the head element and returns its value; null for an empty list.
    virtual CImObj RemoveHead();
    // Removes the tail element and returns its value; null for an empty list.
    virtual CImObj RemoveTail();
    // Removes the element at pos and returns its value; null for a null position or an empty list.
    virtual CImObj RemoveAt(IMLISTPOS pos);
    // Removes every element.
    virtual void RemoveAll();
    // Removes the first element that IsEqual v: 1, or 0 when there is none.
    virtual int Remove(CImObj v);
    // The position of the index-th element (0 = head); null outside [0, count).
    virtual IMLISTPOS FindIndex(int index);
    // The value of the index-th element (0 = head); null outside [0, count).
    virtual CImObj GetAtIndex(int index);
    // The index of the first element that IsEqual v; -1 when none.
    virtual int IndexOf(CImObj v);
    // The index of the node at pos, walking from the head; -1 when it is not found.
    virtual int IndexOfPos(IMLISTPOS pos);
    // The first element matching v under mode (see the insertion modes); mode 0 finds nothing.
    virtual IMLISTPOS Find(CImObj v, int mode);
    // The first element holding an object whose _IsMatchKey(key, kind) answers non-zero; its
    // position goes to *where when where is not null.
    virtual CImObj FindByKey(CImObj key, unsigned kind, IMLISTPOS* where);
    // Inserts v before the first element the predicate puts it before (at the tail when none);
    // without a predicate it appends. A null value or null object is refused.
    virtual IMLISTPOS AddSorted(CImObj v, IMLIST_BEFORE before, int mode);
    // Relink the node at pos into the list held by dest (which may be this list) without
    // copying its value: at the head, at the tail, after or before the destination position
    // where. A destination that holds no list is refused: nothing moves and the result is null.
    // The result is the node's position, now in the destination.
    virtual IMLISTPOS MoveToHeadOf(IMLISTPOS pos, CImObj dest);
    // As MoveToHeadOf, to the tail of dest's list.
    virtual IMLISTPOS MoveToTailOf(IMLISTPOS pos, CImObj dest);
    // As MoveToHeadOf, after where in dest's list.
    virtual IMLISTPOS MoveAfter(IMLISTPOS pos, CImObj dest, IMLISTPOS where);
    // As MoveToHeadOf, before where in dest's list.
    virtual IMLISTPOS MoveBefore(IMLISTPOS pos, CImObj dest, IMLISTPOS where);
};

// A borrowed walk over a list's elements, head to tail: each element is read in place as a
// const CImObj& (with CImObj's const readers), without a call through the list or a handle copy
// per element. It stands on a node, so it is valid until the list next changes or ends: an
// insert, a removal, a move of a node in or out, RemoveAll or the list's _Uninit may free the
// node it stands on or relink the nodes after it. Code that may change the list must not run
// between two steps; copy an element's handle to keep its value past the walk. A null list
// pointer, and a null, uninitialised or empty list, give an ended cursor.
//
//     CImObT<IImList> list(value);
//     for (const CImObj& e : ImListCursor(list.GetInterface()))
//         sum += e.ReadInt();
class ImListCursor {
public:
    // An ended cursor (also the end() of a range-based for).
    ImListCursor() = default;
    // A cursor at list's head (one call of GetHeadPosition); ended for null or an empty list.
    explicit ImListCursor(IImList* list) : m_at(list ? list->GetHeadPosition() : nullptr) {}

    // 1 when the cursor has passed the tail (or the list was empty), else 0.
    int AtEnd() const { return m_at ? 0 : 1; }
    // The position the cursor stands on; null once ended.
    IMLISTPOS GetPosition() const { return m_at; }
    // The element the cursor stands on, borrowed; the cursor must not have ended.
    const CImObj& operator*() const { return m_at->value; }
    // The element the cursor stands on, borrowed, as a pointer; the cursor must not have ended.
    const CImObj* operator->() const { return &m_at->value; }
    // Steps toward the tail; an ended cursor stays ended.
    ImListCursor& operator++() {
        if (m_at)
            m_at = m_at->next;
        return *this;
    }
    // Whether the two cursors stand on different nodes (an ended cursor on none).
    bool operator!=(const ImListCursor& other) const { return m_at != other.m_at; }
    // The cursor itself, for range-based for.
    ImListCursor begin() const { return *this; }
    // An ended cursor, for range-based for.
    ImListCursor end() const { return ImListCursor(); }

private:
    IMLISTPOS m_at = nullptr;
};
