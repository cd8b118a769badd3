// Arrays made from Lua sequences, and the library's arrays read in place (internal).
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

// The elements of p when it is the library's own array, read without a call per element:
// slots[0, count) are its handles, borrowed until the array next changes (so read them again
// after any call into element code). Empty (null slots) for every other object, whose elements
// are read through its interface.
struct ArraySlots {
    CImObj* slots = nullptr;
    int count = 0;
};
ArraySlots ReadArraySlots(IImObj* p);

// Calls visit(element) (visit takes a const CImObj&) for the elements of the set or array p in
// order until it answers 0; then 0, else 1. The library's array is read in place: a scalar
// element is passed as its own slot, an object element as a copy, since visiting it may run
// element code that changes the array; its slots and count are read again after each object.
// Any other set is read through _AttrCount and _AttrGet.
template <class Visit>
int ForEachSetElement(IImObj* p, Visit&& visit) {
    ArraySlots array = ReadArraySlots(p);
    if (!array.slots) {
        int count = p->_AttrCount();
        for (int i = 0; i < count; ++i)
            if (!visit(p->_AttrGet(CImObj(i))))
                return 0;
        return 1;
    }
    for (int i = 0; i < array.count; ++i) {
        CImObj& slot = array.slots[i];
        if (slot.CImObj::GetType() != IMOBJ_OBJ) {
            if (!visit(static_cast<const CImObj&>(slot)))
                return 0;
            continue;
        }
        CImObj element(slot);
        if (!visit(static_cast<const CImObj&>(element)))
            return 0;
        array = ReadArraySlots(p);
    }
    return 1;
}

}  // namespace imlua
