// The node slab: chunks, the free list, the counts (see imobj/imslab.h).
#include "imobj/imslab.h"

#include "imos/imasan.h"
#include "imos/imleak.h"
#include "imos/imos_mem.h"
#include "imos/imthread.h"

#include <climits>
#include <cstdint>
#include <new>

struct ImSlab::Chunk {
    std::atomic<int> holders;  // the maker and each borrower
    Chunk* next;               // the maker's chain
    size_t slotBytes;
    int slots;
    bool slotIsRequest;  // the chunk's own live count went to its slots

    char* Begin() { return reinterpret_cast<char*>(this) + kHeader; }
    const char* Begin() const { return reinterpret_cast<const char*>(this) + kHeader; }
    size_t SlotArea() const { return static_cast<size_t>(slots) * slotBytes; }

    static const size_t kHeader;
};

// Slots start at a multiple of 16 bytes, as the allocator aligns its blocks.
const size_t ImSlab::Chunk::kHeader = (sizeof(Chunk) + 15) / 16 * 16;

void* ImSlab::Take(size_t bytes) {
    if (m_shape.slotBytes == 0 && !m_chunks && m_singles == 0)
        m_shape.slotBytes = Stride(bytes);
    if (bytes > m_shape.slotBytes)
        return nullptr;
    void* slot = nullptr;
    if (!m_free && m_next == m_end && !m_chunks && m_singles < m_shape.singles) {
        slot = ImObj_MemAlloc(static_cast<int>(m_shape.slotBytes), m_shape.tag);
        if (!slot)
            return nullptr;
        ++m_singles;
    } else {
        if (m_shape.slotIsRequest && !AdmitRequest())
            return nullptr;
        slot = TakeFromChunks();
        if (!slot)
            return nullptr;
        if (m_shape.slotIsRequest)
            ImThread_CountLive(1);
    }
    ++m_out;
    return slot;
}

bool ImSlab::AdmitRequest() {
    if (ImAlloc_FailPending()) {
        // The request that injection refuses goes to the allocator, which refuses it.
        ImObj_MemFree(ImObj_MemAlloc(1, nullptr));
        return false;
    }
    ImAlloc_CountRequest();
    return true;
}

void* ImSlab::TakeFromChunks() {
    if (m_free) {
        FreeLink* link = m_free;
        IMOS_UNPOISON(link, m_shape.slotBytes);
        m_free = link->next;
        return link;
    }
    if (m_next == m_end && !NewChunk())
        return nullptr;
    void* slot = m_next;
    IMOS_UNPOISON(slot, m_shape.slotBytes);
    m_next += m_shape.slotBytes;
    return slot;
}

void ImSlab::GiveSlot(void* slot, bool single) {
    --m_out;
    if (single) {
        --m_singles;
        ImObj_MemFree(slot);
        return;
    }
    m_free = ::new (slot) FreeLink{m_free};
    IMOS_POISON(slot, m_shape.slotBytes);  // free: a use of it is a use after free
    if (m_shape.slotIsRequest)
        ImThread_CountLive(-1);
}

bool ImSlab::NewChunk() {
    const int slots = m_nextSlots ? m_nextSlots : m_shape.firstSlots;
    // slots <= mostSlots and a slot of at most a few hundred bytes: the bound keeps the block
    // size inside an int.
    if (m_shape.slotBytes > (INT_MAX - Chunk::kHeader) / static_cast<size_t>(slots))
        return false;
    const size_t bytes = Chunk::kHeader + static_cast<size_t>(slots) * m_shape.slotBytes;
    void* block = ImObj_MemAlloc(static_cast<int>(bytes), m_shape.tag);
    if (!block)
        return false;
    if (m_shape.slotIsRequest)
        ImThread_CountLive(-1);  // the slots count instead
    Chunk* chunk =
        ::new (block) Chunk{{1}, m_chunks, m_shape.slotBytes, slots, m_shape.slotIsRequest};
    m_chunks = chunk;
    m_next = chunk->Begin();
    m_end = m_next + chunk->SlotArea();
    IMOS_POISON(m_next, chunk->SlotArea());  // untaken: each slot is unpoisoned as it goes out
    m_nextSlots = slots < m_shape.mostSlots / 2 ? slots * 2 : m_shape.mostSlots;
    return true;
}

void ImSlab::DropChunks() {
    m_free = nullptr;
    m_next = m_end = nullptr;
    m_nextSlots = 0;
    while (Chunk* c = m_chunks) {
        m_chunks = c->next;
        DropHolder(c);
    }
}

ImSlab::Chunk* ImSlab::OwnChunkOf(const void* slot) const {
    for (Chunk* c = m_chunks; c; c = c->next)
        if (Contains(c, slot))
            return c;
    return nullptr;
}

bool ImSlab::Contains(const Chunk* chunk, const void* slot) {
    auto p = reinterpret_cast<uintptr_t>(slot);
    auto b = reinterpret_cast<uintptr_t>(chunk->Begin());
    return p >= b && p < b + chunk->SlotArea();
}

void ImSlab::HandOver(bool single, ImSlab& dest) {
    --m_out;
    ++dest.m_out;
    if (single) {
        --m_singles;
        ++dest.m_singles;
    }
}

void ImSlab::TakeOver(ImSlab& from) {
    m_chunks = from.m_chunks;
    m_free = from.m_free;
    m_next = from.m_next;
    m_end = from.m_end;
    m_nextSlots = from.m_nextSlots;
    m_singles = from.m_singles;
    m_out = from.m_out;
    from.m_chunks = nullptr;
    from.m_free = nullptr;
    from.m_next = from.m_end = nullptr;
    from.m_nextSlots = 0;
    from.m_singles = 0;
    from.m_out = 0;
}

void ImSlab::AddHolder(Chunk* chunk) { chunk->holders.fetch_add(1, std::memory_order_relaxed); }

// The last holder frees the block, its free and untaken slots unpoisoned first, as the pool may
// write into any part of a block it takes back.
void ImSlab::DropHolder(Chunk* chunk) {
    if (chunk->holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    IMOS_UNPOISON(chunk->Begin(), chunk->SlotArea());
    if (chunk->slotIsRequest)
        ImThread_CountLive(1);  // the block's own count, given to its slots while it lived
    chunk->~Chunk();
    ImObj_MemFree(chunk);
}
