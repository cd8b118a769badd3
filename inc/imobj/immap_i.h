// The map and iterator interfaces shared by the string-keyed and the integer-keyed map.
// The defaults answer for a handle that holds no map: count 0, null handles, an iterator that
// is at its end at once.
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
