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
