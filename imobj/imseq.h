// Helpers shared by the sequence containers (internal): the copy being built by a Copy or Move,
// the test that tells running out of memory from an element that copies to null, reaching the
// container inside a handle, the enumerator base, the "," text join through a buffer writer of
// the memory-procedures module, index names for printed children, and the set and list
// factories.
#pragma once

#include "imobj/_imobj.h"
#include "imobj/imenum_i.h"
#include "imobj/imref_i.h"
#include "imobj/imwalk.h"
#include "imobj/imwrite_i.h"
#include "imos/imleak.h"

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

// a.IsDataEqual(b) for two borrowed elements (slots, node values): values of the same scalar type are compared in place;
// when a holds an object, it (and b, as the argument) is held while its comparison runs.
inline int ImSeq_DataEqual(const CImObj& a, const CImObj& b) {
    if (a.ReadType() != b.ReadType())
        return 0;  // IsDataEqual's first answer
    if (a.ReadType() != IMOBJ_OBJ)
        return const_cast<CImObj&>(a).IsDataEqual(b);  // no element code: nothing to hold
    CImObj held = a;
    return held.IsDataEqual(b);
}

// Moves the handle in from into to (a null handle, or raw slot memory), leaving from null,
// without dispatch or count traffic. Both must be plain handles (CImObj itself: slots, nodes, by-value arguments), so their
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

// The object of class T that v holds itself (not through a reference object), or null.
template <class T>
T* ImSeq_OwnObject(CImObj& v) {
    if (v.GetType() != IMOBJ_OBJ || v.IsNull())
        return nullptr;
    IImObj* p = v;
    if (p->_GetExtType() == IMOBJEXT_REF)
        return nullptr;
    return static_cast<T*>(p->_Query(T::ClassId()));
}

// The object of class T that v holds, directly or as the target of a reference object, or
// null. A target can lose its last other holder on another thread at any time, so keep receives
// the target's handle: the result stays valid while keep holds it (and v, for v's own object).
template <class T>
T* ImSeq_Hold(CImObj& v, CImObj& keep) {
    keep.Clear();
    if (v.GetType() != IMOBJ_OBJ || v.IsNull())
        return nullptr;
    IImObj* p = v;
    while (p->_GetExtType() == IMOBJEXT_REF) {
        auto* ref = static_cast<IImRef*>(p->_Query(IImRef::ClassId()));
        if (!ref)
            return nullptr;
        CImObj target = ref->GetTarget();
        keep = target;  // the reference itself is held by v, or by the previous keep
        if (keep.GetType() != IMOBJ_OBJ || keep.IsNull())
            return nullptr;
        p = keep;
    }
    return static_cast<T*>(p->_Query(T::ClassId()));
}

// Whether memory ran out on this thread since the watch began: a walk that copies or moves
// elements tells so an element whose copy failed from one that copies to null by design (an
// empty string, a view, a host object without a copy), which keeps its null.
class ImSeq_FailureWatch {
public:
    ImSeq_FailureWatch() : m_start(ImAlloc_FailuresOnThread()) {}
    bool RanOut() const { return ImAlloc_FailuresOnThread() != m_start; }

private:
    unsigned m_start;
};

// The copy that a container's Copy or Move is building. For a move (memo not null) the copy is
// entered into the memo under source's id before it is filled, so that an element leading back
// to source finds it. Unless Keep() is called once the copy is complete, the destructor takes
// the entry out again and uninitialises the copy: a half-made copy leaves no trace in the memo
// and cannot stay alive through a cycle of its own (an element that holds the copy in
// progress), whether the walk failed by a null result or by an exception. The entries that the
// elements' own moves made are the move run's to undo (CImObj::Move), as for every failed run.
class ImSeq_PendingCopy {
public:
    ImSeq_PendingCopy(CImObj* memo, IImObj* source, CImObj& copy);
    ~ImSeq_PendingCopy();
    ImSeq_PendingCopy(const ImSeq_PendingCopy&) = delete;
    ImSeq_PendingCopy& operator=(const ImSeq_PendingCopy&) = delete;

    // The copy is complete: it stays in the memo and is handed out.
    CImObj Keep() {
        m_kept = true;
        return m_copy;
    }

private:
    CImObj* m_memo;
    IImObj* m_source;
    CImObj& m_copy;
    bool m_kept = false;
};

// A container's Copy (memo null) or Move (each element moved through *memo) under the walk guard
// of its kind. self met again within the same walk on this thread gives the copy in progress,
// and one past the nesting limit a null handle. Otherwise make(copy) makes the new, empty
// container (false: none could be made), which is entered into the memo, and fill() fills it;
// when fill answers false (memory ran out, or the source changed under the walk) the result is
// null and nothing half-made is left behind.
template <class Tag, class Make, class Fill>
CImObj ImSeq_CopyWalkAs(IImObj* self, CImObj* memo, Make&& make, Fill&& fill) {
    ImObj_WalkGuard<Tag> walk(memo ? "Move" : "Copy", self);
    if (walk.Again())
        return *walk.Again()->Result();
    if (walk.Exceeded())
        return CImObj();
    CImObj& copy = walk.Result();
    if (!make(copy))
        return CImObj();
    ImSeq_PendingCopy pending(memo, self, copy);
    if (!fill())
        return CImObj();
    return pending.Keep();
}

template <class Make, class Fill>
CImObj ImSeq_CopyWalk(IImObj* self, CImObj* memo, Make&& make, Fill&& fill) {
    return memo ? ImSeq_CopyWalkAs<ImObj_MoveWalk>(self, memo, make, fill)
                : ImSeq_CopyWalkAs<ImObj_CopyWalk>(self, memo, make, fill);
}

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
    // element is read in place; an object's text runs its code, so the caller holds the object
    // (a handle of its own, not a borrowed slot) when that code may change the container.
    void Add(const CImObj& element, bool hasNext) { Add(element, element.ReadType(), hasNext); }
    // The same for an element whose type the caller has read already.
    void Add(const CImObj& element, IMOBJTYPE type, bool hasNext);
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
