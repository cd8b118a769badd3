// The held-references visitor: one step per kind of holder, each reading its object through the
// public interfaces, so the visit never depends on how a container keeps its elements.
#include "imobj/imgraph_i.h"

#include "imobj/imlist_i.h"
#include "imobj/immap_i.h"
#include "imobj/immember_i.h"
#include "imobj/imref_i.h"
#include "imobj/imset.h"
#include "imobj/imset_i.h"

namespace {

// One visit: the visitor, its context and the first non-zero answer, which ends the visit.
struct HeldVisit {
    ImObjHeldVisitor visit;
    void* context;
    int answer = 0;

    bool Stopped() const { return answer != 0; }
    // Reports the object of value when it holds a heap object; the handle keeps it alive for
    // the call. False once the visitor asked to stop.
    bool Report(const CImObj& value, const CImObj* key, long index,
                ImObjHeldHow how = ImObjHeld_Counted) {
        if (Stopped())
            return false;
        CImObj held(value);
        if (held.GetType() == IMOBJ_OBJ) {
            ImObjHeld step{held.GetSafeObj(), key, index, how};
            answer = visit(step, context);
        }
        return !Stopped();
    }
    // As Report, for a borrowed object pointer (null: nothing).
    bool ReportObject(IImObj* object, long index) {
        if (!object)
            return !Stopped();
        CImObj held;
        held.SetPtr(object, 1);
        return Report(held, nullptr, index);
    }
};

template <class I>
I* As(IImObj* obj) {
    return static_cast<I*>(obj->_Query(I::ClassId()));
}

void VisitList(IImList& list, HeldVisit& v) {
    long index = 0;
    for (IMLISTPOS pos = list.GetHeadPosition(); pos; ++index)
        if (!v.Report(list.GetNext(pos), nullptr, index))
            return;
}

void VisitSet(IImObj* obj, IImSet& set, HeldVisit& v) {
    // A sub-set holds the collection it views; its elements belong to that one.
    if (IImObj* viewed = ImSet_SubSetParent(obj)) {
        v.ReportObject(viewed, -1);
        return;
    }
    const int count = set.GetCount();
    for (int i = 0; i < count; ++i)
        if (!v.Report(set.GetAt(i), nullptr, i))
            return;
}

// Map keys that are heap objects (the string keys of the string-keyed map and the dict) are
// held by their entries too.
void VisitMap(IImMap& map, HeldVisit& v) {
    for (CImObT<IImIter> it = map.NewIter(); !it->IsEnd(); it->Next()) {
        const CImObj key = it->GetKey();
        if (!v.Report(key, &key, -1) || !v.Report(it->GetValue(), &key, -1))
            return;
    }
}

void VisitRef(IImRef& ref, HeldVisit& v) { v.Report(ref.GetTarget(), nullptr, -1, ImObjHeld_Weak); }

// Whether member describes a CImObj field of the object. A member table describes a
// std::string field by a descriptor that holds its own string copied from the field (class
// CImStrMember): that string is the descriptor's, not the object's.
struct CopiedTextMember {
    IMOBJ_CLASS_ID(CImStrMember, IMOBJ_NS_OBJLIB)
};

bool DescribesObjectField(CImObj& member) {
    if (member.GetExtentClassId() == CopiedTextMember::ClassId())
        return false;
    const int type = CImObT<IImMember>(member)->GetMemberType();
    return type == IMMEMBER_OBJ || type == IMMEMBER_OBJ_HIDDEN;
}

// The CImObj fields a host object's member descriptors list.
void VisitMembers(CImExtent& host, HeldVisit& v) {
    CImObT<IImList> members(host.GetMembersMap());
    for (IMLISTPOS pos = members->GetHeadPosition(); pos;) {
        CImObj described = members->GetNext(pos);
        if (!DescribesObjectField(described))
            continue;
        CImObT<IImMember> member(described);
        const CImObj* field = static_cast<const CImObj*>(member->GetValuePtr());
        const CImObj name = member->GetName();
        if (field && !v.Report(*field, &name, -1))
            return;
    }
}

void VisitContents(IImObj* obj, HeldVisit& v) {
    switch (obj->_GetExtType()) {
    case IMOBJEXT_LIST:
        if (IImList* list = As<IImList>(obj))
            VisitList(*list, v);
        break;
    case IMOBJEXT_SET:
        if (IImSet* set = As<IImSet>(obj))
            VisitSet(obj, *set, v);
        break;
    case IMOBJEXT_IMAP:
    case IMOBJEXT_SMAP:
    case IMOBJEXT_DICT:
        if (IImMap* map = As<IImMap>(obj))
            VisitMap(*map, v);
        break;
    case IMOBJEXT_REF:
        if (IImRef* ref = As<IImRef>(obj))
            VisitRef(*ref, v);
        break;
    default: break;
    }
}

}  // namespace

int ImObj_VisitHeld(IImObj* obj, ImObjHeldVisitor visit, void* context) {
    if (!obj || !visit || obj == &IImObj::GetNullCImObj())
        return 0;
    HeldVisit v{visit, context};
    VisitContents(obj, v);
    if (CImExtent* extent = dynamic_cast<CImExtent*>(obj)) {
        if (!v.Stopped())
            VisitMembers(*extent, v);
        v.ReportObject(extent->UserAttrMap(), -1);
    }
    return v.answer;
}
