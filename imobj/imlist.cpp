// The list object: the interface's neutral bodies, the live list _CImList and its enumerator
// CImEnumForList.
#include "imobj/imlist.h"

#include "imobj/imcorelib_i.h"
#include "imobj/imdepth.h"
#include "imobj/imprint_i.h"
#include "imobj/imseq.h"
#include "imobj/imset_i.h"
#include "imobj/imwalk.h"
#include "imos/imlog_i.h"

#include <utility>

namespace {

const char kListSource[] = "imobj/imlist";
enum { kLinePrintNull = 386, kLineChangedInWalk = 1001 };

// The node list's own report texts and lines for a node it could not allocate, per insertion
// kind (head, tail, before, after): the list allocates its nodes itself so that it can hand the
// value over without copying it.
const char kNodeSource[] = "imstructs";
const int kNodeLines[] = {338, 376, 245, 294};
// The node list's lines for a node it cannot move, per move kind (head, tail, before, after).
const int kMoveLines[] = {350, 388, 261, 310};

using Node = IMList<CImObj>::Node;

}  // namespace

// ---------------------------------------------------------------------------------------------
// IImList: the answers of a handle that holds no list

void* IImList::_QueryInterface(unsigned id) {
    return id == IImEnumAble::ClassId() ? static_cast<IImEnumAble*>(this) : nullptr;
}

int IImList::GetCount() { return 0; }
IMLISTPOS IImList::GetHeadPosition() { return nullptr; }
CImObj IImList::GetNext(IMLISTPOS&) { return CImObj(); }
IMLISTPOS IImList::GetTailPosition() { return nullptr; }
CImObj IImList::GetPrev(IMLISTPOS&) { return CImObj(); }
CImObj IImList::GetAt(IMLISTPOS) { return CImObj(); }
CImObj IImList::GetHead() { return CImObj(); }
CImObj IImList::GetTail() { return CImObj(); }
IMLISTPOS IImList::AddTail(CImObj, int) { return nullptr; }
IMLISTPOS IImList::AddHead(CImObj, int) { return nullptr; }
IMLISTPOS IImList::InsertBefore(IMLISTPOS, CImObj, int) { return nullptr; }
IMLISTPOS IImList::InsertAfter(IMLISTPOS, CImObj, int) { return nullptr; }
CImObj IImList::RemoveHead() { return CImObj(); }
CImObj IImList::RemoveTail() { return CImObj(); }
CImObj IImList::RemoveAt(IMLISTPOS) { return CImObj(); }
void IImList::RemoveAll() {}
int IImList::Remove(CImObj) { return 0; }
IMLISTPOS IImList::FindIndex(int) { return nullptr; }
CImObj IImList::GetAtIndex(int) { return CImObj(); }
int IImList::IndexOf(CImObj) { return -1; }
int IImList::IndexOfPos(IMLISTPOS) { return -1; }
IMLISTPOS IImList::Find(CImObj, int) { return nullptr; }
CImObj IImList::FindByKey(CImObj, unsigned, IMLISTPOS*) { return CImObj(); }
IMLISTPOS IImList::AddSorted(CImObj, IMLIST_BEFORE, int) { return nullptr; }
IMLISTPOS IImList::MoveToHeadOf(IMLISTPOS, CImObj) { return nullptr; }
IMLISTPOS IImList::MoveToTailOf(IMLISTPOS, CImObj) { return nullptr; }
IMLISTPOS IImList::MoveAfter(IMLISTPOS, CImObj, IMLISTPOS) { return nullptr; }
IMLISTPOS IImList::MoveBefore(IMLISTPOS, CImObj, IMLISTPOS) { return nullptr; }

// ---------------------------------------------------------------------------------------------
// The list enumerator

namespace {

// Walks a list by node position. It holds the list; removing the node at m_pos from the list
// invalidates it, other changes do not.
class CImEnumForList : public ImSeq_OwnerEnum<CImEnumForList, IImList, IMLISTPOS> {
public:
    IMOBJ_DECLARE_CLASS(CImEnumForList, IImEnum, IMOBJ_NS_OBJLIB)

    static IMLISTPOS Start(CImObT<IImList>& owner) { return owner->GetHeadPosition(); }

    // Takes list (which must hold at least one element) and stands at its head; 0 otherwise.
    int Attach(CImObj list) {
        CImObT<IImList> owner(list);
        if (owner->GetCount() < 1)
            return 0;
        m_pos = owner->GetHeadPosition();
        m_owner = owner;
        return 1;
    }

    CImObj Next(IImFetch&) override {
        if (!_IsNull() && m_pos)
            m_owner->GetNext(m_pos);
        return CImObj();
    }
    int IsEnd(IImFetch&) override { return _IsNull() || !m_pos || m_owner.IsNull() ? 1 : 0; }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// _CImList: object operations

void _CImList::RemoveAll() {
    // Head first; each value is released after its node has left the list: the node is relinked
    // into a scratch list and freed there, so the value is neither moved out nor copied.
    IMList<CImObj> leaving(&m_alloc);
    while (!m_list.IsEmpty()) {
        Changed();
        leaving.MoveToTail(m_list, m_list.GetHeadPosition());
        leaving.RemoveAll();
    }
    m_alloc.Release();  // the list holds no node now: its chunks go back
}

template <class Visit>
int _CImList::EachNode(Visit&& visit) {
    const unsigned changes = m_changes;
    for (IMLISTPOS pos = m_list.GetHeadPosition(); pos;) {
        IMLISTPOS at = pos;
        pos = pos->next;
        if (!visit(at))
            return 1;
        if (m_changes != changes) {  // pos may be gone: the walk cannot go on
            IMOS_ReportCheck("m_changes == changes", kListSource, kLineChangedInWalk);
            return 0;
        }
    }
    return 1;
}

void _CImList::_Uninit() {
    RemoveAll();
    CImExtent::_Uninit();
}

void _CImList::_UninitSubObj() {
    if (_IsNull())
        return;
    ImObj_WalkGuard<ImObj_UninitWalk> walk("UninitSubObj", this);
    if (walk.Again())
        return;  // already walking: a list reached again through its elements is done once
    // The elements leave the list first, together with the allocator that holds their nodes:
    // uninitialising them may reach back into this list (even empty it and give its chunks
    // back), and then finds it empty, with an allocator of its own.
    _CImListSlab takenAlloc;
    IMList<CImObj> taken(&takenAlloc);
    takenAlloc.TakeOver(m_alloc);
    while (!m_list.IsEmpty())
        taken.MoveToTail(m_list, m_list.GetHeadPosition());
    Changed();
    for (IMLISTPOS pos = taken.GetHeadPosition(); pos;) {
        CImObj& e = taken.GetNext(pos);
        if (e.GetType() != IMOBJ_OBJ)
            continue;
        IImObj* p = e;
        if (!walk.Exceeded())
            p->_UninitSubObj();
        p->_Uninit();
    }
    RemoveAll();  // whatever was added meanwhile
    taken.RemoveAll();
}

int _CImList::_Print(CImObj out, CImObjPrintArg& arg) {
    ImObj_WalkGuard<ImObj_PrintWalk> walk("Print", this);
    if (walk.Exceeded())
        return 1;
    const bool again = walk.Again() != nullptr;  // printed further up: the header only
    return ImObj_PrintContainer(
        *this, out, arg, kListSource, kLinePrintNull, "<list(0x%p) count = %d>\n",
        {CImObj(static_cast<void*>(this)), CImObj(GetCount())},
        [this, again](CImPrintChildren& print) {
            if (again)
                return;
            char name[16];
            int i = 0;
            EachNode([&](IMLISTPOS at) {
                CImObj e = at->value;
                print(ImSeq_IndexName(i++, name), e);
                return true;
            });
        });
}

CImObj _CImList::_CopyObj(int deep) { return CopyOrMove(deep, nullptr); }

CImObj _CImList::_MoveObj(CImObj& memo) { return CopyOrMove(1, &memo); }

CImObj _CImList::CopyOrMove(int deep, CImObj* memo) {
    if (_IsNull())
        return CImObj();
    _CImList* target = nullptr;
    CImObj keep;
    auto make = [&](CImObj& copy) {
        copy = _ThisObj().NewOtherObj(ImObj_GetNulFetch());
        target = ListOf(copy, keep);
        return target != nullptr;
    };
    auto fill = [&] {
        ImSeq_FailureWatch memory;
        bool complete = true;
        int walked = EachNode([&](IMLISTPOS at) {
            CImObj e = at->value;
            CImObj c = memo ? e.Move(*memo) : e.Copy(deep);
            // Memory that ran out makes the whole copy fail; so does a node that cannot be made.
            complete = !memory.RanOut() && target->Insert(Where::Tail, nullptr, c, 0);
            return complete;
        });
        return walked && complete;
    };
    return ImSeq_CopyWalk(this, memo, make, fill);
}

int _CImList::_IsDataEqual(CImObj other) {
    IMOBJTYPE t = other.GetType();
    if (t == IMOBJ_NULL || t > IMOBJ_OBJ || (t == IMOBJ_OBJ && other.IsNull()))
        return 0;
    CImObT<IImList> theirs(other);
    IImList* list = theirs.GetInterface();
    // A pair already under comparison further up counts as equal there (the rest decides).
    ImObj_WalkGuard<ImObj_EqualWalk> walk("IsDataEqual", this, list);
    if (walk.Again())
        return 1;
    if (walk.Exceeded())
        return 0;
    if (GetCount() != list->GetCount())
        return 0;
    CImObj keep;
    _CImList* live = ListOf(other, keep);  // a list of ours: its changes are watched as well
    const unsigned theirChanges = live ? live->m_changes : 0;
    IMLISTPOS pos = list->GetHeadPosition();
    int equal = 1;
    CImObj foreign;  // another implementation's element, read through its GetNext
    int walked = EachNode([&](IMLISTPOS at) {
        if (!pos)
            return (equal = 0) != 0;
        // A list of ours is read in place; its changes are watched, so pos is stepped first.
        const CImObj* their = &pos->value;
        if (live)
            pos = pos->next;
        else
            their = &(foreign = list->GetNext(pos));
        equal = ImSeq_DataEqual(at->value, *their);
        if (equal && live && live->m_changes != theirChanges) {
            IMOS_ReportCheck("m_changes == changes", kListSource, kLineChangedInWalk);
            equal = 0;
        }
        return equal != 0;
    });
    return walked && equal ? 1 : 0;
}

CImObj _CImList::_ToStr() {
    if (_IsNull())
        return CImObj();
    ImObj_WalkGuard<ImObj_ToStrWalk> walk("ToStr", this);
    if (walk.Again() || walk.Exceeded())
        return CImObj();  // met again within its own text: it writes nothing there
    ImSeq_TextJoin join;
    if (!join.HasWriter())
        return CImObj();
    EachNode([&](IMLISTPOS at) {
        IMOBJTYPE t = at->value.GetType();
        if (t != IMOBJ_OBJ) {
            join.Add(at->value, t, at->next != nullptr);  // a scalar's text runs no code of others
            return true;
        }
        CImObj held = at->value;  // an object's text may reach back into this list
        join.Add(held, at->next != nullptr);
        return true;
    });
    return join.Result();
}

CImObj _CImList::_ToSet() {
    int count = GetCount();
    if (count < 1)
        return CImObj();
    CImObT<IImSet> set(ImObj_CoreLib().NewSet(count));
    IImSet* target = set.GetInterface();
    int i = 0;
    for (IMLISTPOS pos = m_list.GetHeadPosition(); pos && i < count;)
        target->SetAt(i++, m_list.GetNext(pos));
    return set;
}

CImObj _CImList::NewEnum() {
    if (GetCount() < 1)
        return CImObj();
    CImObTReleaser<CImEnumForList>* e = ImObj_NewRaw<CImEnumForList>(ImObj_GetNulFetch());
    CImObj handle = CImObj::Adopt(e);
    if (!e || !e->Attach(_ThisObj()))
        return CImObj();
    return handle;
}

// ---------------------------------------------------------------------------------------------
// _CImList: reading

// The reads need no null test of their own: a null list (uninitialised, or the prototype) is
// empty, and while one is being emptied its remaining nodes still hold valid values.
CImObj _CImList::GetNext(IMLISTPOS& pos) {
    if (!pos || m_list.IsEmpty())
        return CImObj();
    return m_list.GetNext(pos);
}

CImObj _CImList::GetPrev(IMLISTPOS& pos) {
    if (!pos || m_list.IsEmpty())
        return CImObj();
    return m_list.GetPrev(pos);
}

CImObj _CImList::GetAt(IMLISTPOS pos) {
    if (!pos || m_list.IsEmpty())
        return CImObj();
    return m_list.GetAt(pos);
}

IMLISTPOS _CImList::FindIndex(int index) {
    int count = GetCount();
    if (index < 0 || index >= count)
        return nullptr;
    // Walk from the nearer end.
    IMLISTPOS pos;
    if (index <= count / 2) {
        pos = m_list.GetHeadPosition();
        for (int i = 0; i < index; ++i)
            pos = pos->next;
    } else {
        pos = m_list.GetTailPosition();
        for (int i = count - 1; i > index; --i)
            pos = pos->prev;
    }
    return pos;
}

CImObj _CImList::GetAtIndex(int index) {
    IMLISTPOS pos = FindIndex(index);
    return pos ? m_list.GetAt(pos) : CImObj();
}

int _CImList::IndexOf(CImObj v) {
    if (_IsNull())
        return -1;
    int i = 0;
    int found = -1;
    EachNode([&](IMLISTPOS at) {
        if (at->value.IsEqual(v))
            found = i;
        ++i;
        return found < 0;
    });
    return found;
}

int _CImList::IndexOfPos(IMLISTPOS pos) {
    if (_IsNull() || !pos || pos->owner != &m_list)
        return -1;
    int i = 0;
    for (IMLISTPOS at = m_list.GetHeadPosition(); at; at = at->next, ++i)
        if (at == pos)
            return i;
    return -1;
}

IMLISTPOS _CImList::Find(CImObj v, int mode) {
    if (_IsNull() || mode == 0)
        return nullptr;
    IMLISTPOS found = nullptr;
    EachNode([&](IMLISTPOS at) {
        CImObj& e = at->value;
        if (e.IsEqual(v) || (mode == 1 && e.IsDataEqual(v)))
            found = at;
        return !found;
    });
    return found;
}

CImObj _CImList::FindByKey(CImObj key, unsigned kind, IMLISTPOS* where) {
    if (_IsNull())
        return CImObj();
    CImObj found;
    EachNode([&](IMLISTPOS at) {
        CImObj& e = at->value;
        if (e.GetType() != IMOBJ_OBJ || e.IsNull())
            return true;
        CImExtent* element = dynamic_cast<CImExtent*>(static_cast<IImObj*>(e));
        if (!element || !element->_IsMatchKey(key, kind))
            return true;
        if (where)
            *where = at;
        found = e;
        return false;
    });
    return found;
}

// ---------------------------------------------------------------------------------------------
// _CImList: inserting and removing

IMLISTPOS _CImList::Insert(Where where, IMLISTPOS pos, CImObj& v, int mode) {
    if (_IsNull())
        return nullptr;
    // A null position, or one of another list, is refused by the node list with its report,
    // before anything is allocated.
    bool positional = where == Where::Before || where == Where::After;
    if (positional && (!pos || pos->owner != &m_list))
        return where == Where::Before ? m_list.InsertBefore(pos, v) : m_list.InsertAfter(pos, v);
    if (mode != 0 && Find(v, mode))
        return nullptr;
    Node* node = m_alloc.AllocNode();
    if (!node) {
        IMOS_ReportCheck("p == NULL", kNodeSource, kNodeLines[static_cast<int>(where)]);
        return nullptr;
    }
    ImSeq_Relocate(v, node->value);
    IMLISTPOS r = nullptr;
    switch (where) {
    case Where::Head: r = m_list.AddHead(node); break;
    case Where::Tail: r = m_list.AddTail(node); break;
    case Where::Before: r = m_list.InsertBefore(node, pos); break;
    case Where::After: r = m_list.InsertAfter(node, pos); break;
    }
    if (!r)
        m_alloc.FreeNode(node);  // refused: the value goes with the node
    else
        Changed();
    return r;
}

IMLISTPOS _CImList::AddTail(CImObj v, int mode) { return Insert(Where::Tail, nullptr, v, mode); }

IMLISTPOS _CImList::AddHead(CImObj v, int mode) { return Insert(Where::Head, nullptr, v, mode); }

IMLISTPOS _CImList::InsertBefore(IMLISTPOS pos, CImObj v, int mode) {
    return Insert(Where::Before, pos, v, mode);
}

IMLISTPOS _CImList::InsertAfter(IMLISTPOS pos, CImObj v, int mode) {
    return Insert(Where::After, pos, v, mode);
}

IMLISTPOS _CImList::AddSorted(CImObj v, IMLIST_BEFORE before, int mode) {
    if (_IsNull())
        return nullptr;
    IMOBJTYPE t = v.GetType();
    bool scalar = t >= IMOBJ_INT && t <= IMOBJ_PARAM;
    if (!scalar && (t != IMOBJ_OBJ || v.IsNull()))
        return nullptr;
    if (!before)
        return Insert(Where::Tail, nullptr, v, 0);
    if (mode != 0 && Find(v, mode))
        return nullptr;
    IMLISTPOS place = nullptr;
    if (!EachNode([&](IMLISTPOS at) {
            if (before(v, at->value))
                place = at;
            return !place;
        }))
        return nullptr;  // the predicate changed the list: no place can be trusted
    return place ? Insert(Where::Before, place, v, 0) : Insert(Where::Tail, nullptr, v, 0);
}

CImObj _CImList::RemoveAt(IMLISTPOS pos) {
    if (_IsNull() || !pos || m_list.IsEmpty())
        return CImObj();
    if (pos->owner == &m_list)
        Changed();
    return m_list.RemoveAt(pos);
}

int _CImList::Remove(CImObj v) {
    if (_IsNull())
        return 0;
    IMLISTPOS found = nullptr;
    EachNode([&](IMLISTPOS at) {
        if (at->value.IsEqual(v))
            found = at;
        return !found;
    });
    if (!found)
        return 0;
    Changed();
    CImObj removed = m_list.RemoveAt(found);  // released once the list is consistent
    return 1;
}

// ---------------------------------------------------------------------------------------------
// _CImList: moving

_CImList* _CImList::ListOf(CImObj& dest, CImObj& keep) {
    _CImList* list = ImSeq_Hold<_CImList>(dest, keep);
    return list && !list->_IsNull() ? list : nullptr;
}

IMLISTPOS _CImList::MoveTo(Where where, IMLISTPOS pos, CImObj& dest, IMLISTPOS destPos) {
    if (_IsNull())
        return nullptr;
    CImObj keep;  // the destination stays alive through the move
    _CImList* target = ListOf(dest, keep);
    if (!target)
        return nullptr;  // no list to move into: the node stays where it is
    IMList<CImObj>& to = target->m_list;
    // A node going to another list stays where it is, so the destination's allocator must hold
    // its chunk first. Misuse (a node or position that is not a member) is left to the node list,
    // which refuses it with its report.
    bool valid =
        pos && pos->owner == &m_list &&
        (where == Where::Head || where == Where::Tail || (destPos && destPos->owner == &to));
    if (valid && !m_alloc.Lend(pos, target->m_alloc)) {
        IMOS_ReportCheck("p == NULL", kNodeSource, kMoveLines[static_cast<int>(where)]);
        return nullptr;
    }
    IMLISTPOS r = nullptr;
    switch (where) {
    case Where::Head: r = to.MoveToHead(m_list, pos); break;
    case Where::Tail: r = to.MoveToTail(m_list, pos); break;
    case Where::Before: r = to.MoveBefore(m_list, pos, destPos); break;
    case Where::After: r = to.MoveAfter(m_list, pos, destPos); break;
    }
    if (valid && !r)
        target->m_alloc.Lend(pos, m_alloc);  // refused after all: hand a single block back
    if (r) {
        Changed();
        target->Changed();
    }
    return r;
}

IMLISTPOS _CImList::MoveToHeadOf(IMLISTPOS pos, CImObj dest) {
    return MoveTo(Where::Head, pos, dest, nullptr);
}

IMLISTPOS _CImList::MoveToTailOf(IMLISTPOS pos, CImObj dest) {
    return MoveTo(Where::Tail, pos, dest, nullptr);
}

IMLISTPOS _CImList::MoveAfter(IMLISTPOS pos, CImObj dest, IMLISTPOS where) {
    return MoveTo(Where::After, pos, dest, where);
}

IMLISTPOS _CImList::MoveBefore(IMLISTPOS pos, CImObj dest, IMLISTPOS where) {
    return MoveTo(Where::Before, pos, dest, where);
}

// ---------------------------------------------------------------------------------------------
// Factory

CImObj ImNew_List() { return ImObj_NewObject<_CImList>(ImObj_GetNulFetch()); }

int ImList_AppendTaken(CImObj& list, CImObj& v) {
    CImObj keep;
    if (_CImList* target = _CImList::ListOf(list, keep)) {
        CImObj plain;  // v may be a typed handle: its own hand-over keeps its cache in step
        v.DetachTo(plain);
        if (target->AppendTaken(plain))
            return 1;
        plain.DetachTo(v);  // refused: v keeps its value
        return 0;
    }
    return CImObT<IImList>(list)->AddTail(v, 0) ? 1 : 0;  // another core library's list
}
