// The pooled node allocator of IMList<CImObj>, and the node layouts pinned per platform.
#include "imobj/_imobj.h"
#include "imos/imos_mem.h"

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
