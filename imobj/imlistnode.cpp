// The node allocators of IMList<CImObj> (the stateless pooled one and the list objects' chunked
// one), and the node layouts pinned per platform.
#include "imobj/_imobj.h"
#include "imobj/imlist.h"
#include "imos/imasan.h"
#include "imos/imos_mem.h"

#include <atomic>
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

const int kSingleNodes = 16;
const int kFirstCapacity = 32;
const int kMaxCapacity = 65536;

}  // namespace

struct _CImListSlab::Chunk {
    std::atomic<int> refs;  // holders: the maker and each borrower
    Chunk* next;            // the maker's chain
    int capacity;

    char* Begin() { return reinterpret_cast<char*>(this) + kHeader; }
    std::size_t NodeBytes() const { return static_cast<std::size_t>(capacity) * sizeof(Node); }
    int Contains(const Node* node) {
        auto p = reinterpret_cast<std::uintptr_t>(node);
        auto b = reinterpret_cast<std::uintptr_t>(Begin());
        return p >= b && p < b + NodeBytes() ? 1 : 0;
    }
    // Drops one holder's reference; the last one frees the block, its free and untaken nodes
    // unpoisoned first, as the pool may write into any part of a block it takes back.
    void Drop() {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            IMOS_UNPOISON(Begin(), NodeBytes());
            this->~Chunk();
            ImObj_MemFree(this);
        }
    }

    static const std::size_t kHeader;
};

// Nodes start at a multiple of 16 bytes, as the allocator aligns its blocks.
const std::size_t _CImListSlab::Chunk::kHeader = (sizeof(Chunk) + 15) / 16 * 16;

struct _CImListSlab::Loan {
    Chunk* chunk;
    Loan* next;
};

_CImListSlab::Chunk* _CImListSlab::ChunkOf(const Node* node) const {
    for (Chunk* c = m_chunks; c; c = c->next)
        if (c->Contains(node))
            return c;
    for (Loan* l = m_loans; l; l = l->next)
        if (l->chunk->Contains(node))
            return l->chunk;
    return nullptr;
}

int _CImListSlab::HoldsChunk(const Chunk* chunk) const {
    for (Chunk* c = m_chunks; c; c = c->next)
        if (c == chunk)
            return 1;
    for (Loan* l = m_loans; l; l = l->next)
        if (l->chunk == chunk)
            return 1;
    return 0;
}

int _CImListSlab::NewChunk() {
    int capacity = m_nextCapacity ? m_nextCapacity : kFirstCapacity;
    std::size_t bytes = Chunk::kHeader + static_cast<std::size_t>(capacity) * sizeof(Node);
    void* block = ImObj_MemAlloc(static_cast<int>(bytes), kNodeTag);
    if (!block)
        return 0;
    Chunk* chunk = ::new (block) Chunk{{1}, m_chunks, capacity};
    m_chunks = chunk;
    m_next = chunk->Begin();
    m_end = m_next + chunk->NodeBytes();
    IMOS_POISON(m_next, chunk->NodeBytes());  // untaken: each node is unpoisoned as it goes out
    m_nextCapacity = capacity < kMaxCapacity ? capacity * 2 : capacity;
    return 1;
}

ObjNode* _CImListSlab::AllocNode() {
    // Free and untaken chunk nodes are poisoned: a node is unpoisoned before it is read or
    // handed out.
    void* slot = nullptr;
    if (m_free) {
        slot = m_free;
        IMOS_UNPOISON(slot, sizeof(Node));
        m_free = m_free->next;
    } else if (m_next != m_end) {
        slot = m_next;
        IMOS_UNPOISON(slot, sizeof(Node));
        m_next += sizeof(Node);
    } else if (!m_chunks && m_singles < kSingleNodes) {
        slot = ImObj_MemAlloc(static_cast<int>(sizeof(Node)), kNodeTag);
        if (!slot)
            return nullptr;
        ++m_singles;
    } else {
        if (!NewChunk())
            return nullptr;
        slot = m_next;
        IMOS_UNPOISON(slot, sizeof(Node));
        m_next += sizeof(Node);
    }
    return ::new (slot) Node();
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
    if (m_singles != 0 && !ChunkOf(node)) {
        --m_singles;
        ImObj_MemFree(node);
    } else {
        m_free = ::new (static_cast<void*>(node)) FreeLink{m_free};
        IMOS_POISON(node, sizeof(Node));  // free: a use of it is a use after free
    }
    reinterpret_cast<CImObj*>(held)->~CImObj();
}

void _CImListSlab::Release() {
    m_free = nullptr;
    m_next = m_end = nullptr;
    m_nextCapacity = 0;
    while (Chunk* c = m_chunks) {
        m_chunks = c->next;
        c->Drop();
    }
    while (Loan* l = m_loans) {
        m_loans = l->next;
        l->chunk->Drop();
        ImObj_MemFree(l);
    }
}

void _CImListSlab::TakeOver(_CImListSlab& from) {
    m_chunks = from.m_chunks;
    m_loans = from.m_loans;
    m_free = from.m_free;
    m_next = from.m_next;
    m_end = from.m_end;
    m_singles = from.m_singles;
    m_nextCapacity = from.m_nextCapacity;
    from.m_chunks = nullptr;
    from.m_loans = nullptr;
    from.m_free = nullptr;
    from.m_next = from.m_end = nullptr;
    from.m_singles = 0;
    from.m_nextCapacity = 0;
}

int _CImListSlab::Lend(Node* node, _CImListSlab& dest) {
    if (&dest == this)
        return 1;
    Chunk* chunk = ChunkOf(node);
    if (!chunk) {
        --m_singles;
        ++dest.m_singles;
        return 1;
    }
    if (dest.HoldsChunk(chunk))
        return 1;
    void* block = ImObj_MemAlloc(static_cast<int>(sizeof(Loan)), kNodeTag);
    if (!block)
        return 0;
    chunk->refs.fetch_add(1, std::memory_order_relaxed);
    dest.m_loans = ::new (block) Loan{chunk, dest.m_loans};
    return 1;
}
