// Field accessors for host extension classes: they read and write an object's own fields on its
// behalf and refuse to touch them once the object is null (uninitialised), so a dead object
// cannot be changed through a stale pointer. A refused change returns -1 (or a null handle) and
// leaves the field as it was; CImObj arguments are always released.
#pragma once

#include "imobj/_imobj.h"

// bits |= mask when on, bits &= ~mask otherwise; 0, or -1 on a null object.
IMOBJ_API int _SetBit(CImExtent* obj, unsigned& bits, unsigned mask, int on);
// As _SetBit, for a secondary interface's object.
IMOBJ_API int _SetBitI(IImInterface* obj, unsigned& bits, unsigned mask, int on);
// field = value; 0, or -1 on a null object.
IMOBJ_API int _SetObj(CImExtent* obj, CImObj& field, CImObj value);
// As _SetObj, for a secondary interface's object.
IMOBJ_API int _SetObjI(IImInterface* obj, CImObj& field, CImObj value);
// A copy of field, or a null handle on a null object.
IMOBJ_API CImObj _GetObj(CImExtent* obj, CImObj field);
// As _GetObj, for a secondary interface's object.
IMOBJ_API CImObj _GetObjI(IImInterface* obj, CImObj field);
// field = a reference to value's object (MakeRef), so the field does not keep it alive.
IMOBJ_API int _SetRef(CImExtent* obj, CImObj& field, CImObj value);
// The same with the next argument of args.
IMOBJ_API int _SetRef(CImExtent* obj, CImObj& field, IImFetch& args);
// field holds a pair: a set of 2 whose elements a and b are stored when they are not null.
IMOBJ_API int _SetSetVal(CImExtent* obj, CImObj& field, CImObj a, CImObj b);
// Spreads arguments over out[0 .. n-1]: from one set, from one object's indexed attributes,
// or one argument each.
IMOBJ_API void _GetObjs(IImFetch& args, CImObj* out, int n);
// The target of a reference (null once it is gone); any other value unchanged.
IMOBJ_API CImObj Ref2Obj(CImObj v);
