// The list object classes (internal): _CImListBase and _CImList, the live lists.
#pragma once

#include "imobj/imlist_i.h"

class IMOBJ_LOCAL _CImListBase : public IImList {
public:
    IMOBJ_CLASS_ID(_CImListBase, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(_CImListBase, IImList)
};

// The elements live in m_list, whose nodes come from the embedded pooled allocator. Invariant:
// m_list's allocator is m_alloc. A list that holds itself (directly or through other lists) is
// copied, uninitialised and printed once per walk: m_copyInProgress and m_uninitWalk mark the
// walks in progress.
class IMOBJ_LOCAL _CImList : public _CImListBase {
public:
    IMOBJ_DECLARE_CLASS(_CImList, _CImListBase, IMOBJ_NS_OBJLIB)

    _CImList() = default;
    _CImList(const _CImList&) = delete;
    _CImList& operator=(const _CImList&) = delete;

    IMOBJEXT _GetExtType() override { return IMOBJEXT_LIST; }
    void _Uninit() override;
    void _UninitSubObj() override;
    // The static prototype keeps its node list empty.
    void _ResetNull() override { m_list.RemoveAll(); }
    int _Print(CImObj out, CImObjPrintArg& arg) override;
    CImObj _CopyObj(int deep) override { return CopyOrMove(deep, nullptr); }
    CImObj _MoveObj(CImObj& memo) override { return CopyOrMove(1, &memo); }
    int _IsDataEqual(CImObj other) override;
    CImObj _ToStr() override;
    CImObj _ToSet() override;
    CImObj NewEnum() override;

    int GetCount() override { return _IsNull() ? 0 : m_list.GetCount(); }
    IMLISTPOS GetHeadPosition() override { return _IsNull() ? nullptr : m_list.GetHeadPosition(); }
    IMLISTPOS GetTailPosition() override { return _IsNull() ? nullptr : m_list.GetTailPosition(); }
    CImObj GetNext(IMLISTPOS& pos) override;
    CImObj GetPrev(IMLISTPOS& pos) override;
    CImObj GetAt(IMLISTPOS pos) override;
    CImObj GetHead() override { return GetAt(GetHeadPosition()); }
    CImObj GetTail() override { return GetAt(GetTailPosition()); }
    IMLISTPOS AddTail(CImObj v, int mode) override;
    IMLISTPOS AddHead(CImObj v, int mode) override;
    IMLISTPOS InsertBefore(IMLISTPOS pos, CImObj v, int mode) override;
    IMLISTPOS InsertAfter(IMLISTPOS pos, CImObj v, int mode) override;
    CImObj RemoveHead() override { return RemoveAt(GetHeadPosition()); }
    CImObj RemoveTail() override { return RemoveAt(GetTailPosition()); }
    CImObj RemoveAt(IMLISTPOS pos) override;
    void RemoveAll() override;
    int Remove(CImObj v) override;
    IMLISTPOS FindIndex(int index) override;
    CImObj GetAtIndex(int index) override;
    int IndexOf(CImObj v) override;
    int IndexOfPos(IMLISTPOS pos) override;
    IMLISTPOS Find(CImObj v, int mode) override;
    CImObj FindByKey(CImObj key, unsigned kind, IMLISTPOS* where) override;
    IMLISTPOS AddSorted(CImObj v, IMLIST_BEFORE before, int mode) override;
    IMLISTPOS MoveToHeadOf(IMLISTPOS pos, CImObj dest) override;
    IMLISTPOS MoveToTailOf(IMLISTPOS pos, CImObj dest) override;
    IMLISTPOS MoveAfter(IMLISTPOS pos, CImObj dest, IMLISTPOS where) override;
    IMLISTPOS MoveBefore(IMLISTPOS pos, CImObj dest, IMLISTPOS where) override;

    // Appends v, taking its reference over (v ends null) without the uniqueness test; null
    // when no node can be made.
    IMLISTPOS AppendTaken(CImObj& v) { return Insert(Where::Tail, nullptr, v, 0); }
    // The list held by dest, or null when dest holds no live list.
    static _CImList* ListOf(CImObj& dest);

private:
    enum class Where { Head, Tail, Before, After };

    // A copy (memo null: each element's Copy(deep)) or a move (each element's Move(*memo)).
    CImObj CopyOrMove(int deep, CImObj* memo);
    // Adds v (taken over, not copied) at where, relative to pos for Before / After, after the
    // uniqueness test of mode.
    IMLISTPOS Insert(Where where, IMLISTPOS pos, CImObj& v, int mode);
    // Relinks the node at pos into dest's list.
    IMLISTPOS MoveTo(Where where, IMLISTPOS pos, CImObj& dest, IMLISTPOS destPos);

    _CImListAllocCallback m_alloc;
    IMList<CImObj> m_list{&m_alloc};
    IImObj* m_copyInProgress = nullptr;  // borrowed; see ImSeq_CopyMark
    bool m_uninitWalk = false;
};
