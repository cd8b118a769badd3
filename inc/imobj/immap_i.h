// The map and iterator interfaces shared by the string-keyed and the integer-keyed map.
// The defaults answer for a handle that holds no map: count 0, null handles, an iterator that
// is at its end at once.
//
// Walks (printing, copies, moves, data equality) go through a map's entries while they call out
// to its values and to the print sink: code they call must not insert into, remove from or clear
// the map being walked (nor, in a comparison, the other map). A built-in map notices such a
// change, sends the internal-check report "!ChangedDuringWalk()" and stops the walk there: a
// copy or move keeps the entries made so far, a comparison answers 0. Uninitialising a map's
// values (UninitSubObj) walks entries already taken out of the map, so a value may change it.
//
// Copy and Move leave out entries whose value copies to null by design (an empty string, a
// view, a host object without a copy). When memory runs out during either, the whole copy fails:
// a null result, with nothing half-made left; a failed Move also gives back what it had taken
// (a buffer's bytes). An ordered map that cannot make a node throws std::bad_alloc.
//
// Hosts that read every entry of a built-in map can walk it without an iterator object: the
// borrowed walk CImMapWalk below hands out keys and values as const references, a run at a
// time, valid until the map next changes.
#pragma once

#include "imobj/_imobj.h"

// A cursor over a map's entries in key order. It holds a reference to its map, so the map
// outlives it; the defaults are an iterator at its end.
class IMOBJ_API IImIter : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImIter, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImIter, CImExtent)

    // A new handle on the map walked; null by default.
    virtual CImObj GetOwner() { return CImObj(); }
    // The current entry's key (a string, or an integer for the integer-keyed map); IMOBJ_INT 0 by
    // default.
    virtual CImObj GetKey() { return CImObj(0); }
    // A new handle on the current entry's value; null at the end.
    virtual CImObj GetValue() { return CImObj(); }
    // Moves to the next entry in key order (or to the end); nothing at the end.
    virtual void Next() {}
    // 1 when no entry is current (past the last one, or the iterator is invalid); 1 by default.
    virtual int IsEnd() { return 1; }
};

// A dictionary kept in ascending key order; see the string-keyed and the integer-keyed map for
// their keys.
class IMOBJ_API IImMap : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImMap, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImMap, CImExtent)

    // The number of entries; 0 by default.
    virtual int GetCount() { return 0; }
    // A new handle to the value under key, or null.
    virtual CImObj Get(CImObj key) {
        (void)key;
        return CImObj();
    }
    // Stores value under key; a null value removes the key.
    virtual void Set(CImObj key, CImObj value) { (void)key, (void)value; }
    // Removes key and returns its value.
    virtual CImObj Remove(CImObj key) {
        (void)key;
        return CImObj();
    }
    // Removes the entry at iter (one of this map's iterators), moving iter to the following entry;
    // iter itself, or null when it is not this map's or is at its end.
    virtual CImObj RemoveAt(CImObj iter) {
        (void)iter;
        return CImObj();
    }
    // Removes every entry.
    virtual void RemoveAll() {}
    // A new iterator on the first entry; a null typed handle for a null map.
    virtual CImObT<IImIter> NewIter() { return CImObT<IImIter>(); }
};

// A borrowed walk over a built-in map (string-keyed or integer-keyed), for hosts that read every
// entry: it hands out the entries a run at a time (the entries one node of the map keeps side by
// side, up to kMaxRun), with the keys and values as const references into the map, and no call
// per entry. Key order is the map's own.
//
// Validity. Everything a run hands out is borrowed from the map and stays valid until the map
// next changes (an insert, an erase, a clear, its uninitialisation) or the walk moves on. The
// walk notices a change at its next step: it then sends the internal-check report
// "!ChangedDuringWalk()" and ends. The walk holds a reference to the map, so the map outlives
// it; a handle that holds no built-in map gives a walk that ends at once.
//
// Use:   for (CImMapWalk walk(map); walk.Next();)
//            for (int i = 0; i < walk.Count(); ++i) use(walk.TextKey(i), walk.Value(i));
class IMOBJ_API CImMapWalk {
public:
    // The most entries a run holds (an enumerator: nothing to import from the library).
    enum : int { kMaxRun = 16 };

    // A walk over map, before its first run.
    explicit CImMapWalk(CImObj map);
    CImMapWalk(const CImMapWalk&) = delete;
    CImMapWalk& operator=(const CImMapWalk&) = delete;
    ~CImMapWalk() = default;

    // Moves to the next run: false at the end, or when the map changed or was made null since
    // the walk began (after the report), and for a handle that holds no built-in map.
    bool Next();
    // The number of entries of the current run (0 before the first and after the last).
    int Count() const { return m_count; }
    // The value of entry i of the run (0 <= i < Count()): never null.
    const CImObj& Value(int i) const { return m_values[i]; }
    // The key of entry i of the run, for a string-keyed map: a zero-terminated view of the text
    // the map orders by; an empty view for an integer-keyed map.
    const IMPTR<char>& TextKey(int i) const {
        if (!m_textsMade)
            MakeTexts();
        return m_texts[i];
    }
    // The key of entry i of the run, for an integer-keyed map; 0 for a string-keyed map.
    uintptr_t IntKey(int i) const { return m_intKeys ? m_intKeys[i] : 0; }

private:
    friend struct ImMapWalkAccess;
    void MakeTexts() const;

    using Step = bool (*)(CImMapWalk& walk);
    using Texts = void (*)(const CImMapWalk& walk);

    CImObj m_map;                    // keeps the map alive
    void* m_node = nullptr;          // where the next run starts; null at the end
    int m_at = 0;
    int m_count = 0;
    const unsigned long* m_changes = nullptr;  // the map's change count, and its value seen
    unsigned long m_seen = 0;
    Step m_step = nullptr;
    Texts m_makeTexts = nullptr;
    const void* m_keys = nullptr;    // the run's stored keys
    const CImObj* m_values = nullptr;
    const uintptr_t* m_intKeys = nullptr;
    mutable bool m_textsMade = false;
    mutable IMPTR<char> m_texts[kMaxRun];
};
