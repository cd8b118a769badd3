// Arrays made from Lua sequences (internal).
#pragma once

#include "imobj/imobj.h"

namespace imlua {

// A new array with room for capacity elements.
inline CImObj NewHostArray(int capacity) {
    // TEMPORARY until arrays land: a set of that size.
    return ImObj_CoreLib().NewSet(capacity);
}

// Appends v to arr; index is the number of elements appended so far.
inline void AppendToHostArray(CImObj& arr, int index, CImObj v) {
    static_cast<IImObj*>(arr)->_AttrSet(CImObj(index), v);
}

}  // namespace imlua
