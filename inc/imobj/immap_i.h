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

class IMOBJ_API IImIter : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImIter, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImIter, CImExtent)

    virtual CImObj GetOwner() { return CImObj(); }
    virtual CImObj GetKey() { return CImObj(0); }
    virtual CImObj GetValue() { return CImObj(); }
    virtual void Next() {}
    virtual int IsEnd() { return 1; }
};

class IMOBJ_API IImMap : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImMap, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImMap, CImExtent)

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
    virtual CImObj RemoveAt(CImObj iter) {
        (void)iter;
        return CImObj();
    }
    virtual void RemoveAll() {}
    virtual CImObT<IImIter> NewIter() { return CImObT<IImIter>(); }
};
