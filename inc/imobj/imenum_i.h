// Enumeration: the enumerator interface IImEnum and the enumerable facet IImEnumAble.
//
// An enumerator is a counted heap object that walks a collection by position; it holds the
// collection while it lives. Each operation gets the caller's argument source, borrowed. CImObj
// results belong to the caller.
//
// Calls by method number go through IImEnum::_Call (ids 1 to 7 and 0xF0000100); the argument
// source is passed on unchanged. A null enumerator answers every id with a null handle, so
// IsEnd's 1 and Reset's -1 are reached only by direct calls.
//
// IImEnumAble is the secondary interface that collections carry after their CImExtent part and
// return from _QueryInterface for its id. Its null test and _ThisObj forward to the owner; its
// defaults (and the prototype that typed handles fall back to) give no enumerator.
#pragma once

#include "imobj/_imobj.h"

// The enumerator interface (see above).
class IMOBJ_API IImEnum : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImEnum, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImEnum, CImExtent)

    // 1 Clone, 2 Reset, 3 IsEnd, 4 GetCurrent, 5 Next, 6 GetCount, 7 GetPos, 0xF0000100 the class
    // information ("imsys.imenum", "CImEnum") made by module 4; other ids go to the base _Call.
    CImObj _Call(unsigned id, IImFetch& args) override;

    // A new enumerator over the same collection at the same position; default null.
    virtual CImObj Clone(IImFetch& args);
    // Back to position 0: 0, or -1 for a null enumerator (the default).
    virtual int Reset(IImFetch& args) {
        (void)args;
        return -1;
    }
    // The number of elements of the collection; default 0.
    virtual int GetCount(IImFetch& args) {
        (void)args;
        return 0;
    }
    // The current position as an integer value; default null.
    virtual CImObj GetPos(IImFetch& args);
    // The element at the current position; default null.
    virtual CImObj GetCurrent(IImFetch& args);
    // Advances by one; always a null handle.
    virtual CImObj Next(IImFetch& args);
    // 1 when null or the position is outside [0, count); default 1.
    virtual int IsEnd(IImFetch& args) {
        (void)args;
        return 1;
    }
};

// The enumerable facet of a collection (see the top of this header).
class IMOBJ_API IImEnumAble : public IImInterface {
public:
    IMOBJ_CLASS_ID(IImEnumAble, IMOBJ_NS_OBJLIB)

    // A new enumerator at the first element, or a null handle when the collection is empty.
    virtual CImObj NewEnum();

    // Lets IImEnumAble be the type of a typed handle: its prototype keeps no state to reset.
    void _ResetNull() {}
};
