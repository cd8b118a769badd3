// The list object classes (internal): _CImListBase and _CImList, the live lists.
#pragma once

#include "imobj/imlist_i.h"
#include "imobj/imslab.h"

class IMOBJ_LOCAL _CImListBase : public IImList {
public:
    IMOBJ_CLASS_ID(_CImListBase, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(_CImListBase, IImList)
};

// The node allocator of list objects: a node slab (imobj/imslab.h, tag "ListNode") with 16
// single pool blocks ahead of chunks of 32, 64, ... up to 65,536 nodes, and a layer of loans.
//
// Loans. A node moved to another list stays where it is (positions do not change), and before
// the move the destination's allocator takes a holder reference on the node's chunk (Lend) and
// the node's count in the slab moves along. So every node linked into, or free in, an allocator
// lies in a chunk that allocator made or borrowed, or is a single pool block, and FreeNode keeps
// a chunk node on its own free list for reuse without asking where it came from. Release, called
// once the list holds no node, drops every reference; the last holder of a chunk frees it.
// References are atomic (two lists that share a chunk may be freed on different threads); all
// else belongs to the list's owner, who serialises access as for the list itself, and a move
// between two lists is made while holding both.
class IMOBJ_LOCAL _CImListSlab final : public IMList<CImObj>::ImListAllocCallback {
public:
    using Node = IMList<CImObj>::Node;

    _CImListSlab();
    _CImListSlab(const _CImListSlab&) = delete;
    _CImListSlab& operator=(const _CImListSlab&) = delete;
    ~_CImListSlab() { Release(); }

    Node* AllocNode() override;
    void FreeNode(Node* node) override;
    // Drops every chunk and free node; the list must hold no node of this allocator.
    void Release();
    // Readies dest to hold node (a node of this allocator's list) before the node is relinked
    // into dest's list: 0 when the record of a borrowed chunk cannot be allocated.
    int Lend(Node* node, _CImListSlab& dest);
    // Takes over everything from holds (its chunks, borrowed chunks, free nodes and single
    // blocks), leaving from as a new allocator; this allocator must hold nothing. The nodes of
    // from's list then belong to this allocator and must move to a list that uses it.
    void TakeOver(_CImListSlab& from);
    // Nodes handed out and not given back (moved nodes counted where they went).
    size_t NodesOut() const { return m_slab.Out(); }

private:
    struct Loan;

    // The chunk (made or borrowed) that holds node, or null for a single pool block.
    ImSlab::Chunk* ChunkOf(const Node* node) const;
    bool Borrows(const ImSlab::Chunk* chunk) const;

    ImSlab m_slab;
    Loan* m_loans = nullptr;  // borrowed chunks
};

// The elements live in m_list, whose nodes come from the embedded allocator m_alloc. Invariant:
// m_list's allocator is m_alloc. m_changes counts the structural changes (every insert, removal
// and move of a node): a walk that calls out to an element or a print sink holds a position into
// the list, so it reads the count before the call and stops, with a report, when the call changed
// it. A list met again within one walk on the same thread (one that holds itself, directly or
// through other containers) is walked once: the per-thread walk frames of imobj/imwalk.h mark the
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
    void _ResetNull() override { RemoveAll(); }
    int _Print(CImObj out, CImObjPrintArg& arg) override;
    CImObj _CopyObj(int deep) override;
    CImObj _MoveObj(CImObj& memo) override;
    int _IsDataEqual(CImObj other) override;
    CImObj _ToStr() override;
    CImObj _ToSet() override;
    CImObj NewEnum() override;

    int GetCount() override { return _IsNull() ? 0 : m_list.GetCount(); }
    // The number of nodes, read without the null test's virtual call (for the census's leak
    // report, which must not call into an object at exit).
    int NodeCount() const { return m_list.GetCount(); }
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

    // Appends v (a plain handle), taking its reference over (v ends null) without the
    // uniqueness test; null when no node can be made.
    IMLISTPOS AppendTaken(CImObj& v) { return Insert(Where::Tail, nullptr, v, 0); }
    // The live list held by dest (directly, or as the target of a reference object), or null.
    // keep receives a handle that keeps a reference's target alive while the result is used.
    static _CImList* ListOf(CImObj& dest, CImObj& keep);

private:
    enum class Where { Head, Tail, Before, After };

    // A copy (memo null: each element's Copy(deep)) or a move (each element's Move(*memo)).
    CImObj CopyOrMove(int deep, CImObj* memo);
    // Calls visit(node) for each node, head to tail, until it answers false. 1 when the walk
    // ended so; 0 (reported) when a call changed the list, which ends the walk at once.
    template <class Visit>
    int EachNode(Visit&& visit);
    void Changed() { ++m_changes; }
    // Adds v (taken over, not copied) at where, relative to pos for Before / After, after the
    // uniqueness test of mode. v is a plain handle (a by-value argument or a local).
    IMLISTPOS Insert(Where where, IMLISTPOS pos, CImObj& v, int mode);
    // Relinks the node at pos into dest's list.
    IMLISTPOS MoveTo(Where where, IMLISTPOS pos, CImObj& dest, IMLISTPOS destPos);

    _CImListSlab m_alloc;
    IMList<CImObj> m_list{&m_alloc};
    unsigned m_changes = 0;
};
