// Helpers shared by the sequence containers (internal): the copy-in-progress mark that ends
// copies of cyclic graphs, the enumerator base, the "," text join through a buffer writer of the
// memory-procedures module, index names for printed children, and the set and list factories.
#pragma once

#include "imobj/_imobj.h"
#include "imobj/imenum_i.h"
#include "imobj/imwrite_i.h"

#include <cstring>
#include <new>

// Replaces slot's value with value's (value ends null); the old value is released last, after
// the slot holds the new one, so a release that reaches back into the container finds it
// consistent.
inline void ImSeq_Replace(CImObj& slot, CImObj& value) {
    CImObj old;
    slot.DetachTo(old);
    value.DetachTo(slot);
}

// Moves the handle in from into to (a null handle), leaving from null, without dispatch or count
// traffic. Both must be plain handles (CImObj itself: slots, nodes, by-value arguments), so their
// table pointers agree. Sound because a handle is a table pointer, a tag and a value with no
// address of its own in it: the bytes move as they are, the reference stays counted once, and
// the null that to held needed no release.
static_assert(sizeof(CImObj) == 3 * sizeof(void*), "a handle is a table pointer, a tag, a value");
inline void ImSeq_Relocate(CImObj& from, CImObj& to) {
    std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(CImObj));
    ::new (static_cast<void*>(&from)) CImObj();
}

// What the list and set enumerators share: the owner they hold, their position in it, and the
// operations that read only those. Self is the enumerator class (Clone makes one);
// Self::Start(owner) is the position Reset goes back to.
template <class Self, class Owner, class Pos>
class ImSeq_OwnerEnum : public IImEnum {
public:
    void _Uninit() override {
        m_owner.Clear();
        m_pos = Pos();
        IImEnum::_Uninit();
    }
    CImObj Clone(IImFetch&) override {
        if (_IsNull())
            return CImObj();
        CImObTReleaser<Self>* copy = ImObj_NewRaw<Self>(ImObj_GetNulFetch());
        if (ImSeq_OwnerEnum* c = copy) {
            c->m_owner = m_owner;
            c->m_pos = m_pos;
        }
        return CImObj::Adopt(copy);
    }
    int Reset(IImFetch&) override {
        if (_IsNull())
            return -1;
        m_pos = Self::Start(m_owner);
        return 0;
    }
    int GetCount(IImFetch&) override { return m_owner->GetCount(); }
    CImObj GetCurrent(IImFetch&) override { return m_owner->GetAt(m_pos); }

protected:
    CImObT<Owner> m_owner;
    Pos m_pos = Pos();
};

// Marks a container as being copied into copy while its elements are copied, so that an
// element leading back to the container is given that copy instead of copying it again.
class ImSeq_CopyMark {
public:
    ImSeq_CopyMark(IImObj*& slot, IImObj* copy) : m_slot(slot) { m_slot = copy; }
    ~ImSeq_CopyMark() { m_slot = nullptr; }
    ImSeq_CopyMark(const ImSeq_CopyMark&) = delete;
    ImSeq_CopyMark& operator=(const ImSeq_CopyMark&) = delete;

    // A new handle on the copy in progress that slot names; null when there is none.
    static CImObj Pending(IImObj* slot) {
        CImObj v;
        if (slot)
            v.SetPtr(slot, 1);
        return v;
    }

private:
    IImObj*& m_slot;
};

// Enters copy into a move's memo under source's id (memo null: a copy, nothing to enter) before
// the copy is filled, so an element leading back to source finds the copy. Unless Keep() is
// called, the destructor takes the entry out again: a copy that failed leaves no trace in the
// memo, whether it failed by a null result or by an exception.
class ImSeq_MemoEntry {
public:
    ImSeq_MemoEntry(CImObj* memo, IImObj* source, const CImObj& copy);
    ~ImSeq_MemoEntry();
    ImSeq_MemoEntry(const ImSeq_MemoEntry&) = delete;
    ImSeq_MemoEntry& operator=(const ImSeq_MemoEntry&) = delete;

    void Keep() { m_memo = nullptr; }

private:
    CImObj* m_memo;
    IImObj* m_source;
};

// Joins element texts with "," through a buffer writer (capacity 128) of module 5: null handles
// and null objects are skipped; an element whose text is not empty writes its text and then,
// when another element follows, one ",". Without module 5 the result is a null handle.
class ImSeq_TextJoin {
public:
    ImSeq_TextJoin();
    ImSeq_TextJoin(const ImSeq_TextJoin&) = delete;
    ImSeq_TextJoin& operator=(const ImSeq_TextJoin&) = delete;

    // False when there is no writer: the result will be null whatever is added.
    bool HasWriter() const { return m_sink != nullptr; }
    void Add(CImObj& element, bool hasNext) { Add(element, element.GetType(), hasNext); }
    // The same for an element whose type the caller has read already.
    void Add(CImObj& element, IMOBJTYPE type, bool hasNext);
    // The written text as a string (detached from the writer).
    CImObj Result();

private:
    CImObT<IImBufWrite> m_writer;
    IImBufWrite* m_sink = nullptr;  // borrowed from m_writer
};

// The decimal text of i in buffer (room for 12 characters), for naming printed children.
IMOBJ_LOCAL const char* ImSeq_IndexName(int i, char (&buffer)[16]);

// A new empty list object.
IMOBJ_LOCAL CImObj ImNew_List();
// Appends v to the list object that list holds (for the library's own lists taking v's
// reference over, so v ends null); 0 when list holds no live list or no node can be made.
IMOBJ_LOCAL int ImList_AppendTaken(CImObj& list, CImObj& v);
// A new set of count null slots; count 0 gives an empty set (no slots). Null when the slots
// cannot be allocated or count is negative.
IMOBJ_LOCAL CImObj ImNew_Set(int count);
// A new array made from its creation arguments (start capacity, growth step, capacity limit).
IMOBJ_LOCAL CImObj ImNew_Array(IImFetch& args);
