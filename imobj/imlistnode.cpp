// The node allocators of IMList<CImObj> (the stateless pooled one and the list objects' chunked
// one), and the node layouts pinned per platform.
#include "imobj/_imobj.h"
#include "imobj/imlist.h"
#include "imos/imasan.h"
#include "imos/imos_mem.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

using ObjNode = IMList<CImObj>::Node;
using PieceNode = IMList<IMPTR<char>>::Node;

// The node layouts were designed for a 32-bit platform: a 12-byte handle plus two links makes
// a 20-byte object-list node, an 8-byte view plus two links a 16-byte piece node. Each node also
// records its list (4 more bytes), which makes membership checks constant time. On a 64-bit
// platform the handle is 24 bytes (table pointer, 4-byte tag padded to 8, 8-byte value) and the
// links and the list pointer are 8 bytes each, so the nodes are 48 and 40 bytes. Both stay
// inside the pool's size classes (1..256 bytes), which is what matters for recycling.
#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(CImObj) == 24, "a value handle is 24 bytes on a 64-bit platform");
static_assert(sizeof(ObjNode) == 48, "an object-list node is 48 bytes on a 64-bit platform");
static_assert(sizeof(PieceNode) == 40, "a piece-list node is 40 bytes on a 64-bit platform");
static_assert(sizeof(IMList<CImObj>) == 32, "head, tail, count (padded) and allocator pointer");
#elif UINTPTR_MAX == UINT32_MAX
static_assert(sizeof(CImObj) == 12, "a value handle is 12 bytes on a 32-bit platform");
static_assert(sizeof(ObjNode) == 24, "an object-list node is 24 bytes on a 32-bit platform");
static_assert(sizeof(PieceNode) == 20, "a piece-list node is 20 bytes on a 32-bit platform");
static_assert(sizeof(IMList<CImObj>) == 16, "head, tail, count and allocator pointer");
#endif
static_assert(sizeof(ObjNode) >= 1 && sizeof(ObjNode) <= 256,
              "object-list nodes must fit a pool size class");

const char kNodeTag[] = "ListNode";

}  // namespace

ObjNode* _CImListAllocCallback::AllocNode() {
    void* block = ImObj_MemAlloc(static_cast<int>(sizeof(ObjNode)), kNodeTag);
    return block ? ::new (block) ObjNode() : nullptr;
}

void _CImListAllocCallback::FreeNode(ObjNode* node) {
    if (!node)
        return;
    node->~ObjNode();  // releases a held object; the block is still ours while that runs
    ImObj_MemFree(node);
}

// ---------------------------------------------------------------------------------------------
// _CImListSlab

namespace {

const ImSlab::Shape kListShape = {sizeof(ObjNode), 16, 32, 65536, false, kNodeTag};

}  // namespace

struct _CImListSlab::Loan {
    ImSlab::Chunk* chunk;
    Loan* next;
};

_CImListSlab::_CImListSlab() : m_slab(kListShape) {}

ImSlab::Chunk* _CImListSlab::ChunkOf(const Node* node) const {
    if (ImSlab::Chunk* own = m_slab.OwnChunkOf(node))
        return own;
    for (Loan* l = m_loans; l; l = l->next)
        if (ImSlab::Contains(l->chunk, node))
            return l->chunk;
    return nullptr;
}

bool _CImListSlab::Borrows(const ImSlab::Chunk* chunk) const {
    for (Loan* l = m_loans; l; l = l->next)
        if (l->chunk == chunk)
            return true;
    return false;
}

ObjNode* _CImListSlab::AllocNode() {
    void* slot = m_slab.Take(sizeof(Node));
    return slot ? ::new (slot) Node() : nullptr;
}

void _CImListSlab::FreeNode(Node* node) {
    if (!node)
        return;
    // The value leaves the node before it is released, and the node is given back first: the
    // release may reach this allocator again (even empty the list and drop the node's chunk).
    // A handle is a table pointer, a tag and a value with no address of its own in it, so its
    // bytes move as they are and the reference stays counted once.
    static_assert(sizeof(CImObj) == 3 * sizeof(void*),
                  "a handle is a table pointer, a tag, a value");
    alignas(CImObj) unsigned char held[sizeof(CImObj)];
    std::memcpy(held, static_cast<const void*>(&node->value), sizeof(CImObj));
    m_slab.GiveSlot(node, m_slab.Singles() != 0 && !ChunkOf(node));
    reinterpret_cast<CImObj*>(held)->~CImObj();
}

void _CImListSlab::Release() {
    m_slab.ReleaseIfUnused();
    if (m_slab.Out() != 0)
        return;  // nodes are still out: their chunks stay held
    while (Loan* l = m_loans) {
        m_loans = l->next;
        ImSlab::DropHolder(l->chunk);
        ImObj_MemFree(l);
    }
}

void _CImListSlab::TakeOver(_CImListSlab& from) {
    m_slab.TakeOver(from.m_slab);
    m_loans = from.m_loans;
    from.m_loans = nullptr;
}

int _CImListSlab::Lend(Node* node, _CImListSlab& dest) {
    if (&dest == this)
        return 1;
    ImSlab::Chunk* chunk = ChunkOf(node);
    if (chunk && dest.m_slab.OwnChunkOf(node) != chunk && !dest.Borrows(chunk)) {
        void* block = ImObj_MemAlloc(static_cast<int>(sizeof(Loan)), kNodeTag);
        if (!block)
            return 0;
        ImSlab::AddHolder(chunk);
        dest.m_loans = ::new (block) Loan{chunk, dest.m_loans};
    }
    m_slab.HandOver(!chunk, dest.m_slab);
    return 1;
}
