// Arrays made from Lua sequences (internal).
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

}  // namespace imlua
