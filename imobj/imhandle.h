// Helpers shared by the value handle's units (internal).
#pragma once

#include "imobj/_imobj.h"
#include "imobj/imstr_i.h"

inline bool ImObj_IsScalarType(IMOBJTYPE t) { return t >= IMOBJ_INT && t <= IMOBJ_PARAM; }

// The string interface of a live built-in string, borrowed; null for anything else. Built-in
// strings convert to themselves, so this is exactly what a typed string handle made from the
// handle would hold, without the reference traffic of making one.
inline IImStr* ImObj_LiveString(IImObj* p) {
    if (!p || p->_GetExtType() != IMOBJEXT_STR || p->_IsNull())
        return nullptr;
    return static_cast<IImStr*>(p->_Query(IImStr::ClassId()));
}
