// The value handle's operations on the held object: equality, copy and move, calls, text,
// numbers, sets, references, names and user attributes.
#include "imobj/_imobj.h"

#include "imobj/imcorelib_i.h"
#include "imobj/imint64_i.h"
#include "imobj/imhandle.h"
#include "imobj/imload.h"
#include "imobj/immemo.h"
#include "imobj/immap_i.h"
#include "imobj/imref_i.h"
#include "imobj/imstr_i.h"
#include "imos/imleak.h"
#include "imos/imlog_i.h"
#include "imos/imos_str.h"
#include "imos/imos_sync.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <typeinfo>
#include <utility>

// ---------------------------------------------------------------------------------------------
// CImObj: operations on the held object

namespace {

// Two objects are equal when they are the same object, or strings with equal text.
bool SameObjectOrText(IImObj* a, IImObj* b) {
    if (a == b)
        return true;
    if (!a || !b || a->_GetExtType() != IMOBJEXT_STR || b->_GetExtType() != IMOBJEXT_STR)
        return false;
    IImStr* left = ImObj_LiveString(a);
    IImStr* right = ImObj_LiveString(b);
    IImStr& prototype = ImObj_Prototype<IImStr>();
    return (left ? left : &prototype)->Compare((right ? right : &prototype)->GetPtr()) == 0;
}

// A number scanned from a string's zero-terminated text, as "%d" (when signed) or "%u" scan it;
// def when neither finds one.
CImObj StrToInt(IMPTR<char> text, CImObj def, int isSigned) {
    if (text.IsEmpty())
        return def;
    int i = 0;
    if (isSigned && std::sscanf(text.m_data, "%d", &i) == 1)
        return CImObj(i);
    unsigned u = 0;
    if (std::sscanf(text.m_data, "%u", &u) == 1)
        return CImObj(u);
    return def;
}

// The target of a reference object, or null for any other object.
IImObj* RefTarget(IImObj* p, CImObj& holder) {
    if (!p || p->_GetExtType() != IMOBJEXT_REF)
        return nullptr;
    CImObj ref;
    ref.SetPtr(p, 1);
    holder = CImObT<IImRef>(ref)->GetTarget();
    return holder.GetType() == IMOBJ_OBJ ? static_cast<IImObj*>(holder) : nullptr;
}

// Identity or equal string text, resolving one level of references on either side.
bool ObjectsEqual(IImObj* a, IImObj* b) {
    if (SameObjectOrText(a, b))
        return true;
    CImObj heldA, heldB;
    IImObj* ta = RefTarget(a, heldA);
    IImObj* tb = RefTarget(b, heldB);
    bool aIsRef = a && a->_GetExtType() == IMOBJEXT_REF;
    bool bIsRef = b && b->_GetExtType() == IMOBJEXT_REF;
    if (!aIsRef && !bIsRef)
        return false;
    return SameObjectOrText(aIsRef ? ta : a, bIsRef ? tb : b);
}

}  // namespace

int CImObj::IsEqual(CImObj o) {
    IMOBJTYPE t = GetType();
    if (t != o.GetType())
        return 0;
    switch (t) {
    case IMOBJ_NULL: return 1;
    case IMOBJ_INT:
    case IMOBJ_UINT: return m_value.u == o.m_value.u ? 1 : 0;
    case IMOBJ_PARAM:
        return m_value.param == o.m_value.param ? 1 : 0;  // the full address, not its low half
    case IMOBJ_FLOAT: return m_value.f == o.m_value.f ? 1 : 0;
    case IMOBJ_OBJ: return ObjectsEqual(m_value.obj, o.m_value.obj) ? 1 : 0;
    default: return 0;
    }
}

int CImObj::IsDataEqual(CImObj o) {
    IMOBJTYPE t = GetType();
    if (t != o.GetType())
        return 0;
    if (IsNull() && o.IsNull())
        return 1;
    if (ImObj_IsScalarType(t))
        return IsEqual(o);
    IImObj* a = HeldObject();
    IImObj* b = o.HeldObject();
    if (!a || !b)
        return 0;
    if (a == b)
        return 1;
    // An insertion-ordered map compares with other maps by lookup; asked from either side, it
    // answers, so the comparison is symmetric.
    if (b->_GetExtType() == IMOBJEXT_DICT && a->_GetExtType() != IMOBJEXT_DICT &&
        a->_Query(IImMap::ClassId()))
        return b->_IsDataEqual(*this);
    return a->_IsDataEqual(o);
}

// A copy during which an allocation was refused is incomplete: it is dropped, and the answer is
// null, so that running out of memory is told apart from a kind that copies to null.
CImObj CImObj::Copy(int deep) {
    if (ImObj_IsScalarType(GetType()))
        return *this;
    IImObj* p = HeldObject();
    if (!p)
        return CImObj();
    const unsigned failures = ImAlloc_FailuresOnThread();
    CImObj copy = p->_CopyObj(deep);
    return ImAlloc_FailuresOnThread() == failures ? copy : CImObj();
}

// The records of what the moves of one run took from their sources, newest first.
struct ImObj_MoveTakenList {
    ImObj_MoveTaken* first = nullptr;

    void Push(IImObj* holder, ImObj_MoveTaken& taken) {
        holder->AddRef();
        taken.m_holder = holder;
        taken.m_nextTaken = first;
        first = &taken;
    }
    // Ends every record (giving back when the run failed) and lets its holder go.
    void Settle(bool failed) {
        while (ImObj_MoveTaken* taken = first) {
            first = taken->m_nextTaken;
            IImObj* holder = taken->m_holder;
            taken->m_nextTaken = nullptr;
            taken->m_holder = nullptr;
            taken->EndRun(failed);
            holder->Release();
        }
    }
};

namespace {

// One deep-move run on this thread: the memo map it fills. When the map held entries before the
// run, the keys entered during the run are kept in a journal (a memo of its own), so that a
// failed run can take exactly its own entries out again. A memo made by a move run is reached
// through its table directly (fast); one the caller brought, through IImMap.
struct MoveRun {
    IImObj* memo;  // the memo's object, kept alive by the outermost move's typed handle
    IImMap* map;   // its map interface, borrowed likewise
    ImObj_MoveMemo* fast;
    bool fresh;
    CImObj journal;
    MoveRun* up;
    ImObj_MoveTakenList taken;
};
thread_local MoveRun* t_moveRun = nullptr;

// The run that memo belongs to, or null when memo starts a new one.
MoveRun* RunOf(CImObj& memo) {
    MoveRun* run = t_moveRun;
    return run && memo.GetType() == IMOBJ_OBJ && static_cast<IImObj*>(memo) == run->memo ? run
                                                                                         : nullptr;
}

uintptr_t MemoId(IImObj* p) { return p->_GetObjId(); }
CImObj MemoKey(uintptr_t id) { return CImObj(reinterpret_cast<void*>(id)); }

// The copy of the object with id in the run's memo, or null.
CImObj FindMoved(MoveRun& run, uintptr_t id) {
    if (run.fast) {
        const CImObj* done = run.fast->Find(id);
        return done ? *done : CImObj();
    }
    return run.map->Get(MemoKey(id));
}

// A copy taken out of the memo of a failed run. Containers are uninitialised, so a copy that
// holds itself (or a half-built one) does not stay alive through its own cycle.
void DropCopy(uintptr_t id, CImObj copy) {
    switch (copy.GetExtType()) {
    case IMOBJEXT_LIST:
    case IMOBJEXT_SET:
    case IMOBJEXT_IMAP:
    case IMOBJEXT_SMAP:
    case IMOBJEXT_DICT:
        if (copy.GetObjId() != id)
            copy.Uninit();
        break;
    default: break;
    }
}

// Takes the entries of a failed run out of its memo and gives back what its moves took.
// Removing never allocates.
void UndoRun(MoveRun& run, CImObT<IImMap>& memo) {
    run.taken.Settle(true);
    if (run.fresh && run.fast) {
        run.fast->Drain([](uintptr_t id, CImObj& copy) { DropCopy(id, copy); });
        return;
    }
    if (run.fresh) {
        CImObT<IImMap> all(memo);
        for (CImObT<IImIter> it = all->NewIter(); !it->IsEnd(); it->Next())
            DropCopy(it->GetKey().GetULong(), it->GetValue());
        all->RemoveAll();
        return;
    }
    if (ImObj_MoveMemo* journal = ImObj_AsMoveMemo(run.journal))
        journal->Drain([&](uintptr_t id, CImObj&) { DropCopy(id, memo->Remove(MemoKey(id))); });
}

CImObj MoveOnce(IImObj* p, CImObj& memo) {
    CImObj r = p->_MoveObj(memo);
    if (!r.IsNull())
        ImObj_MoveMemoEnter(memo, p, r);
    return r;
}

}  // namespace

bool ImObj_MoveRunRecord(CImObj& memo, IImObj* holder, ImObj_MoveTaken& taken) {
    MoveRun* run = RunOf(memo);
    if (!run)
        return false;
    run->taken.Push(holder, taken);
    return true;
}

void ImObj_MoveMemoEnter(CImObj& memo, IImObj* source, const CImObj& copy) {
    const uintptr_t id = MemoId(source);
    MoveRun* run = RunOf(memo);
    if (!run) {
        CImObT<IImMap>(memo)->Set(MemoKey(id), copy);
        return;
    }
    if (!run->fresh) {
        if (run->journal.IsNull()) {
            run->journal = ImObj_NewMoveMemo();
            if (run->journal.IsNull())
                throw std::bad_alloc();
        }
        ImObj_AsMoveMemo(run->journal)->Enter(id, CImObj(1));
    }
    if (run->fast)
        run->fast->Enter(id, copy);
    else
        run->map->Set(MemoKey(id), copy);
}

CImObj CImObj::Move(CImObj& memo) {
    if (ImObj_IsScalarType(GetType()))
        return *this;
    IImObj* p = HeldObject();
    if (!p)
        return CImObj();
    // The memo maps each moved object's id to its copy, so shared members and cycles come out
    // shared once; the caller's memo receives the map on first use.
    if (MoveRun* run = RunOf(memo)) {  // within a run: the memo's map is known already
        CImObj done = FindMoved(*run, MemoId(p));
        return done.IsNull() ? MoveOnce(p, memo) : done;
    }
    CImObT<IImMap> moved(memo);
    CImObj before;
    bool made = false;
    if (moved.IsNull()) {
        moved = ImObj_NewMoveMemo();
        if (moved.IsNull())
            throw std::bad_alloc();  // without its memo a move would copy shared parts twice
        before = memo;
        memo = moved;
        made = true;
    }
    CImObj done = moved->Get(MemoKey(MemoId(p)));
    if (!done.IsNull())
        return done;
    // The outermost move of a run: a failure (an allocation exception, or a null answer after a
    // refused allocation) takes every entry of the run out of the memo again and gives back what
    // was taken, so no half-built copy stays reachable and no source loses its content.
    MoveRun run{moved,     moved.GetInterface(), ImObj_AsMoveMemo(memo), moved->GetCount() <= 0,
                CImObj(), t_moveRun,            {}};
    t_moveRun = &run;
    const unsigned failures = ImAlloc_FailuresOnThread();
    auto fail = [&] {
        t_moveRun = run.up;
        UndoRun(run, moved);
        if (made)
            memo = before;
    };
    CImObj r;
    try {
        r = MoveOnce(p, memo);
    } catch (...) {
        fail();
        throw;
    }
    if (r.IsNull() && ImAlloc_FailuresOnThread() != failures) {
        fail();
        return CImObj();
    }
    t_moveRun = run.up;
    run.taken.Settle(false);
    return r;
}

CImObj CImObj::NewOtherObj(IImFetch& args) {
    IMOBJTYPE t = GetType();
    if (ImObj_IsScalarType(t))
        return CImObj(static_cast<int>(t));
    IImObj* p = HeldObject();
    return p ? p->_NewOtherObj(args) : CImObj();
}

CImObj CImObj::Call(unsigned id, IImFetch& args) {
    IMOBJTYPE t = GetType();
    if (ImObj_IsScalarType(t))
        return CImObj(static_cast<int>(t));
    IImObj* p = HeldObject();
    return p ? p->_Call(id, args) : CImObj();
}

CImObj CImObj::ToStr() {
    IImObj* p = HeldObject();
    if (p)
        return p->_IsNull() ? CImObj() : p->_ToStr();
    char text[256];
    switch (GetType()) {
    case IMOBJ_INT: std::snprintf(text, sizeof text, "%d", GetInt()); return CImObj(text);
    case IMOBJ_UINT: std::snprintf(text, sizeof text, "%u", GetUint()); return CImObj(text);
    case IMOBJ_PARAM:
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(m_value.param));
        return CImObj(text);
    case IMOBJ_FLOAT: {
        // "%f" with the fraction's trailing zeros trimmed: 1.5 for 1.500000, 2 for 2.000000.
        std::memset(text, 0, sizeof text);
        int n = std::snprintf(text, sizeof text, "%f", static_cast<double>(GetFloat()));
        IMPTR<char> trimmed = IMOS_TrimFloat(IMPTR<char>(text, n < 0 ? 0 : (n < 256 ? n : 255)));
        return CImObj(IMPTR<char>(trimmed.m_data, trimmed.GetLength()));
    }
    default: return CImObj();
    }
}

CImObj CImObj::ToInt(CImObj def, int isSigned) {
    if (IsNull())
        return def;
    IMOBJTYPE t = GetType();
    if (t == IMOBJ_PARAM && !isSigned)
        return *this;
    if (ImObj_IsScalarType(t))
        return isSigned ? CImObj(GetInt()) : CImObj(GetUint());
    switch (GetExtType()) {
    case IMOBJEXT_INT64: return *this;
    case IMOBJEXT_STR: return StrToInt(GetStr(), def, isSigned);
    default: break;
    }
    IImObj* p = HeldObject();
    return p ? p->_ToInt(def, isSigned) : def;
}

CImObj CImObj::ToSet() {
    IImObj* p = HeldObject();
    return p ? p->_ToSet() : CImObj();
}

CImObj CImObj::ConvertTo(unsigned classId) {
    if (ImObj_IsScalarType(GetType()))
        return *this;
    IImObj* p = HeldObject();
    return p ? p->_ConvertTo(classId) : CImObj();
}

CImObj CImObj::MakeRef() {
    IImObj* p = HeldObject();
    if (!p)
        return CImObj();
    if (p->_GetExtType() == IMOBJEXT_REF)
        return *this;
    CImObT<IImRef> ref;
    ref.SetPtr(p->_MakeRefObj(), 0);  // takes the reference _MakeRefObj gave over
    return ref;
}

void CImObj::SetObjName(CImObj name) {
    if (IImObj* p = HeldObject())
        p->_SetObjName(name);
}

CImObj CImObj::GetObjName() {
    IImObj* p = HeldObject();
    return p ? p->_GetObjName() : CImObj();
}

CImObj CImObj::GetUserObj(CImObj key) {
    IImObj* p = HeldObject();
    return p ? p->_GetUserObj(std::move(key)) : CImObj();
}

void CImObj::SetUserObj(CImObj key, CImObj value) {
    if (IImObj* p = HeldObject())
        p->_SetUserObj(std::move(key), std::move(value));
}
