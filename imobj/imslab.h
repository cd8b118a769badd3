// The node slab (internal): the one allocator of container nodes (the maps' entry nodes and the
// list objects' nodes). Slots of one size are cut from chunks and recycled through a free list,
// so that a node costs no allocator call once its container has grown.
//
// Shape. Every slot of a slab has the same size (the shape's slot size, rounded up to
// kSlotAlign; a slab whose shape leaves it 0 takes the size of its first request). The first
// `singles` slots of a slab that holds no chunk are single blocks of the object memory pool, so a
// short container costs no more than one block per node; after that, slots come from chunks of
// `firstSlots` slots, doubling up to `mostSlots`, handed out in order and then reused from the free
// list. Chunks and single blocks are ImObj_MemAlloc blocks under the shape's tag.
//
// Accounting. With `slotIsRequest`, each chunk slot taken counts as one request and one live
// block of the allocator (failure injection and the live-block count see the slots, not the
// chunks), and a request that injection refuses is refused. Otherwise only the blocks count: a
// chunk slot costs nothing once its chunk is made, and a refusal meets only a new block.
//
// Counts and release. Out() is the number of slots that this slab has handed out and not taken
// back; a slot handed to another slab's keeping (Lend, for a list node moved to another list)
// moves its count along. Chunks are counted by their holders: the slab that made one and every
// slab that borrowed it (imobj/imlist.h); the last holder frees it. A slab drops its chunks only
// when none of its slots is out, so no chunk goes while a slot of it is out. Holder counts are
// atomic (two slabs that share a chunk may be released on different threads); all else belongs
// to the slab's owner, who serialises access as for the container itself.
//
// Invariants: every slot on the free list lies in a chunk this slab holds; 0 <= m_singles <=
// shape.singles; Out() >= 0 counts the single blocks and chunk slots out.
//
// Poisoning. Under AddressSanitizer a free slot (its free-list link included) and the untaken
// part of a chunk are poisoned, and unpoisoned when the slab hands them out or reads a link: a
// use of a freed node is reported as a use after poison.
#pragma once

#include "imobj/imdefs.h"

#include <atomic>
#include <cstddef>

class IMOBJ_LOCAL ImSlab {
public:
    struct Shape {
        size_t slotBytes;    // 0: set by the first Take
        int singles;         // single pool blocks before the first chunk
        int firstSlots;      // slots of the first chunk
        int mostSlots;       // slots of the largest chunk
        bool slotIsRequest;  // each chunk slot counts as one allocator request and live block
        const char* tag;     // the blocks' tag (kept, not copied)
    };
    struct Chunk;

    static constexpr size_t kSlotAlign = 2 * sizeof(void*);

    explicit ImSlab(const Shape& shape) : m_shape(shape) {
        m_shape.slotBytes = Stride(shape.slotBytes);
    }
    ImSlab(const ImSlab&) = delete;
    ImSlab& operator=(const ImSlab&) = delete;
    ~ImSlab() { DropChunks(); }

    // A slot of bytes (at most the slab's slot size), or null when refused or out of memory.
    void* Take(size_t bytes);
    // Gives back a slot this slab handed out (or holds through a loan).
    void Give(void* slot) { GiveSlot(slot, m_singles != 0 && !OwnChunkOf(slot)); }
    // As Give, when the caller knows whether slot is a single block.
    void GiveSlot(void* slot, bool single);

    // Sizes the first chunk for slots slots (within firstSlots..mostSlots), for a container that
    // knows how many it is about to take (a copy); nothing once the slab holds a chunk.
    void Expect(size_t slots) {
        if (m_chunks || slots <= static_cast<size_t>(m_shape.firstSlots))
            return;
        m_nextSlots = slots < static_cast<size_t>(m_shape.mostSlots) ? static_cast<int>(slots)
                                                                      : m_shape.mostSlots;
    }

    size_t Out() const { return m_out; }
    int Singles() const { return m_singles; }
    // Drops every chunk and forgets the free slots when no slot is out; else does nothing.
    void ReleaseIfUnused() {
        if (m_out == 0)
            DropChunks();
    }

    // The chunk this slab made that holds slot, or null.
    Chunk* OwnChunkOf(const void* slot) const;
    // Counts one slot out of this slab and into dest's keeping (a node that moves to the
    // container that dest serves); single is whether it is a single block.
    void HandOver(bool single, ImSlab& dest);
    // Takes over everything from `from` (chunks, free slots, counts), leaving it as a new slab;
    // this slab must hold nothing.
    void TakeOver(ImSlab& from);

    // One request of the allocator that takes no slot (an entry stored in room a node already
    // has), seen by failure injection as any other: false when refused.
    static bool AdmitRequest();

    // Holder references of a chunk (made by any slab): a borrower takes one and drops it later.
    static void AddHolder(Chunk* chunk);
    static void DropHolder(Chunk* chunk);
    static bool Contains(const Chunk* chunk, const void* slot);

private:
    struct FreeLink {
        FreeLink* next;
    };

    static size_t Stride(size_t bytes) {
        return (bytes + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
    }
    bool NewChunk();
    void* TakeFromChunks();
    void DropChunks();

    Shape m_shape;
    Chunk* m_chunks = nullptr;  // made by this slab, newest first
    FreeLink* m_free = nullptr;
    char* m_next = nullptr;  // the untaken part of the newest chunk
    char* m_end = nullptr;
    int m_nextSlots = 0;  // slots of the next chunk; 0: the first
    int m_singles = 0;    // single blocks out
    size_t m_out = 0;     // slots out (singles included)
};
