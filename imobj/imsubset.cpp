// Sub-sets (live views on a range of a set, array or sub-set) and the set enumerator.
#include "imobj/imset.h"

#include "imobj/imseq.h"

namespace {

// A view of m_count elements of m_parent from m_start. The range is checked only at creation:
// when the parent later shrinks, reads past its end give null handles through the parent's
// own bound checks and writes there do nothing.
class _CImSubSet : public _CImSet0 {
public:
    IMOBJ_DECLARE_CLASS(_CImSubSet, _CImSet0, IMOBJ_NS_OBJLIB)

    _CImSubSet() = default;
    _CImSubSet(const _CImSubSet&) = delete;
    _CImSubSet& operator=(const _CImSubSet&) = delete;

    // Views [start, start + count) of parent (count -1: to its end); 0 when the range does not
    // fit.
    int Attach(CImObj parent, int start, int count) {
        CImObT<_CImSet0> viewed(parent);
        int total = viewed->GetCount();
        if (viewed.IsNull() || start < 0 || start >= total)
            return 0;
        if (count == -1)
            count = total - start;
        if (count < 1 || count > total - start)
            return 0;
        Share(viewed, start, count);
        return 1;
    }
    // Views the same range as other, whatever its parent holds now.
    void Share(_CImSubSet& other) { Share(other.m_parent, other.m_start, other.m_count); }

    // flag non-zero: a plain set of deep copies; flag 0: another view of the same range.
    CImObj _CopyObj(int deep) override {
        if (_IsNull())
            return CImObj();
        if (deep != 0)
            return NewSetOfElements(1, nullptr);
        CImObTReleaser<_CImSubSet>* view = ImObj_NewRaw<_CImSubSet>(ImObj_GetNulFetch());
        if (view)
            view->Share(*this);
        return CImObj::Adopt(view);
    }
    CImObj _MoveObj(CImObj& memo) override { return NewSetOfElements(1, &memo); }

    int SetCount(int) override { return 0; }
    int GetCount() override { return _IsNull() ? 0 : m_count; }
    CImObj GetAt(int i) override {
        if (_IsNull() || i < 0 || i >= m_count)
            return CImObj();
        return m_parent->GetAt(i + m_start);
    }
    void SetAt(int i, CImObj v) override {
        if (!_IsNull() && i >= 0 && i < m_count)
            m_parent->SetAt(i + m_start, v);
    }

    // The viewed collection (borrowed), or null before Attach.
    IImObj* Parent() const {
        IImObj* parent = m_parent.GetSafeObj();
        return parent == &IImObj::GetNullCImObj() ? nullptr : parent;
    }

private:
    void Share(const CImObj& parent, int start, int count) {
        m_parent = parent;
        m_start = start;
        m_count = count;
    }

    CImObT<IImSet> m_parent;  // released when the view is destroyed
    int m_start = 0;
    int m_count = 0;
};

// Walks a set, array or sub-set by index; it stays valid across changes to the owner, and
// IsEnd follows the owner's current count.
class CImEnumForSet : public ImSeq_OwnerEnum<CImEnumForSet, IImSet, int> {
public:
    IMOBJ_DECLARE_CLASS(CImEnumForSet, IImEnum, IMOBJ_NS_OBJLIB)

    static int Start(CImObT<IImSet>&) { return 0; }

    // Takes owner (which must hold at least one element) and stands at index 0; 0 otherwise.
    int Attach(CImObj owner) {
        CImObT<IImSet> set(owner);
        if (set->GetCount() < 1)
            return 0;
        m_owner = set;
        m_pos = 0;
        return 1;
    }

    CImObj GetPos(IImFetch&) override { return _IsNull() ? CImObj() : CImObj(m_pos); }
    CImObj Next(IImFetch&) override {
        if (!_IsNull() && m_pos >= 0 && m_pos < m_owner->GetCount())
            ++m_pos;
        return CImObj();
    }
    int IsEnd(IImFetch&) override {
        return _IsNull() || m_pos < 0 || m_pos >= m_owner->GetCount() ? 1 : 0;
    }
};

}  // namespace

CImObj ImNew_SubSet(CImObj parent, int start, int count) {
    CImObTReleaser<_CImSubSet>* view = ImObj_NewRaw<_CImSubSet>(ImObj_GetNulFetch());
    CImObj handle = CImObj::Adopt(view);
    if (!view || !view->Attach(parent, start, count))
        return CImObj();
    return handle;
}

// dynamic_cast, not _Query: a reference to a sub-set answers the sub-set's queries.
IImObj* ImSet_SubSetParent(IImObj* obj) {
    _CImSubSet* view = obj ? dynamic_cast<_CImSubSet*>(obj) : nullptr;
    return view ? view->Parent() : nullptr;
}

CImObj ImNew_SetEnum(CImObj owner) {
    CImObTReleaser<CImEnumForSet>* e = ImObj_NewRaw<CImEnumForSet>(ImObj_GetNulFetch());
    CImObj handle = CImObj::Adopt(e);
    if (!e || !e->Attach(owner))
        return CImObj();
    return handle;
}
