// Arrays made from Lua sequences, and sets read in place through their spans (internal).
#pragma once

#include "imobj/imobj.h"
#include "imobj/imset_i.h"

namespace imlua {

// A new array with room for capacity elements; null when it cannot be made.
inline CImObj NewHostArray(int capacity) {
    mkparamobj params(CImObj(capacity), CImObj(-1), CImObj(-1));
    return ImObj_CoreLib().NewArray(params);
}

// Appends v to the array arr.
inline void AppendToHostArray(CImObj& arr, CImObj v) { CImObT<IImArray>(arr)->Add(v); }

// The slots of p when it is a set (a set, an array or a sub-set) that lends them: borrowed until
// the set next changes, so read them again after any call into element code. An empty span for
// every other object and for sets that keep their elements elsewhere, whose elements are read
// through their interface.
inline ImSetSpan ReadSetSpan(IImObj* p) {
    if (p->_GetExtType() != IMOBJEXT_SET)
        return ImSetSpan();
    IImSet* set = static_cast<IImSet*>(p->_Query(IImSet::ClassId()));
    return set ? set->GetSpan() : ImSetSpan();
}

// Calls visit(element) (visit takes a const CImObj&) for the elements of the set or array p in
// order until it answers 0; then 0, else 1. A set that lends its slots is read in place: a
// scalar element is passed as its own slot, an object element as a copy, since visiting it may
// run element code that changes the set; the span is read again after each object. Any other
// set is read through _AttrCount and _AttrGet.
template <class Visit>
int ForEachSetElement(IImObj* p, Visit&& visit) {
    ImSetSpan span = ReadSetSpan(p);
    if (!span.m_data) {
        int count = p->_AttrCount();
        for (int i = 0; i < count; ++i)
            if (!visit(p->_AttrGet(CImObj(i))))
                return 0;
        return 1;
    }
    for (int i = 0; i < span.m_count; ++i) {
        const CImObj& slot = span.m_data[i];
        if (slot.ReadType() != IMOBJ_OBJ) {
            if (!visit(slot))
                return 0;
            continue;
        }
        CImObj element(slot);
        if (!visit(static_cast<const CImObj&>(element)))
            return 0;
        span = ReadSetSpan(p);
    }
    return 1;
}

}  // namespace imlua
