// The deep-move memo (internal): an integer map from the id (full address) of every object moved
// in one run to its copy. A container's _MoveObj enters its new copy first, before it moves its
// elements, so an element that leads back to the container finds the copy instead of recursing.
//
// A run fails when an allocation exception passes through CImObj::Move, or when the move
// answers null after an allocation was refused during the run. A failed run takes its entries
// out of the memo again and gives back to their sources what its moves took from them (a
// buffer's block): a move that takes something records it with ImObj_MoveRunRecord, and the run
// settles every record when it ends.
#pragma once

#include "imobj/_imobj.h"
#include "imobj/immap_i.h"

#include <cstddef>
#include <cstdint>

// Enters copy under source's id in memo (which CImObj::Move has made a map). Throws
// std::bad_alloc when the entry cannot be stored; CImObj::Move then undoes the run.
IMOBJ_LOCAL void ImObj_MoveMemoEnter(CImObj& memo, IImObj* source, const CImObj& copy);

// What a move took from its source, kept inside the copy that holds it. The run links the
// records through the records themselves, so recording never allocates and an undo cannot fail.
class ImObj_MoveTaken {
public:
    // The run ended: failed says whether the taken part goes back to its source. Called once;
    // the record is unlinked afterwards.
    virtual void EndRun(bool failed) = 0;

protected:
    ~ImObj_MoveTaken() = default;

private:
    friend struct ImObj_MoveTakenList;
    ImObj_MoveTaken* m_nextTaken = nullptr;
    IImObj* m_holder = nullptr;  // the copy holding the record: one reference while linked
};

// Links taken (inside holder, a copy just made by a move with memo) into the run that memo
// belongs to; the run keeps holder alive until it ends. Outside a run nothing is recorded and
// the move is final at once: false.
IMOBJ_LOCAL bool ImObj_MoveRunRecord(CImObj& memo, IImObj* holder, ImObj_MoveTaken& taken);

// The memo that a move run makes when the caller brings none: a map from object ids to copies
// over an open-addressing hash table (linear probing, at most 7/10 full, erase by shifting the
// run back, so there are no tombstones). It answers IImMap with integer keys as the integer map
// does (GetULong of the key; keys that fit 32 bits come back unsigned), so the caller's handle
// and a host's _MoveObj see an integer-keyed map. Its iterator walks a sorted copy of the keys
// taken when it is made (entries removed since are passed over, entries added are not seen).
// Invariants: m_count < m_capacity; m_count slots are used.
class IMOBJ_LOCAL ImObj_MoveMemo : public IImMap {
public:
    IMOBJ_DECLARE_CLASS(ImObj_MoveMemo, IImMap, IMOBJ_NS_OBJLIB)

    ImObj_MoveMemo() = default;
    ImObj_MoveMemo(const ImObj_MoveMemo&) = delete;
    ImObj_MoveMemo& operator=(const ImObj_MoveMemo&) = delete;
    ~ImObj_MoveMemo() { ReleaseAll(); }

    // The copy entered under id, or null: borrowed until the memo changes.
    const CImObj* Find(uintptr_t id) const;
    // Stores value (not null) under id, the old value released last; throws std::bad_alloc with
    // the memo unchanged when the table cannot grow.
    void Enter(uintptr_t id, CImObj value);
    // Takes the entry of id out and answers its value (null when there is none).
    CImObj Take(uintptr_t id);
    // Calls visit(id, value) for every entry, in no order; visit must not change the memo.
    template <class Visit>
    void ForEach(Visit&& visit) const {
        for (size_t i = 0; i < m_capacity; ++i)
            if (m_slots[i].used)
                visit(m_slots[i].key, m_slots[i].value);
    }
    size_t Size() const { return m_count; }
    // Empties the memo, then calls visit(id, value) for every entry it held, in no order, and
    // releases them: the table is swapped out first, so visit may use or change the memo.
    template <class Visit>
    void Drain(Visit&& visit) {
        Slot* slots = m_slots;
        const size_t capacity = m_capacity;
        m_slots = nullptr;
        m_capacity = 0;
        m_count = 0;
        for (size_t i = 0; i < capacity; ++i) {
            if (slots[i].used)
                visit(slots[i].key, slots[i].value);
            slots[i].~Slot();
        }
        FreeSlots(slots);
    }
    void ReleaseAll() {
        Drain([](uintptr_t, CImObj&) {});
    }

    // --- IImMap ---
    int GetCount() override;
    CImObj Get(CImObj key) override;
    void Set(CImObj key, CImObj value) override;
    CImObj Remove(CImObj key) override;
    void RemoveAll() override { ReleaseAll(); }
    CImObT<IImIter> NewIter() override;

    // --- IImObj ---
    IMOBJEXT _GetExtType() override { return IMOBJEXT_IMAP; }
    void _Uninit() override;
    CImObj _AttrGet(CImObj key) override { return Get(key); }
    void _AttrSet(CImObj key, CImObj value) override { Set(key, value); }
    int _AttrCount() override { return GetCount(); }
    // An integer-keyed map with the same entries (values copied with deep).
    CImObj _CopyObj(int deep) override;

private:
    struct Slot {
        uintptr_t key;
        CImObj value;
        bool used;  // an entry (its value may be an uninitialised copy)
    };
    size_t Home(uintptr_t id) const;
    size_t Seek(uintptr_t id) const;  // the slot of id, or the free slot where it would go
    void Grow();
    void ShiftBack(size_t gap);
    static void FreeSlots(Slot* slots);

    Slot* m_slots = nullptr;
    size_t m_capacity = 0;  // 0 or a power of two
    size_t m_count = 0;
};

// The memo's own table when memo holds a memo made by a move run, else null.
IMOBJ_LOCAL ImObj_MoveMemo* ImObj_AsMoveMemo(CImObj& memo);
// A new, empty memo for a move run; null when it cannot be made.
IMOBJ_LOCAL CImObj ImObj_NewMoveMemo();
