// The Boolean kind and the null value: shared immortal objects, never counted and never freed
// (as the shared empty string; see imobj/imshared.h for what they refuse to carry).
//
// Boolean: kind IMOBJEXT_BOOL (11), class "_CImBool" (class-id string "_CImBool@OBJLIB"; its
// _Query also answers "IImBool@OBJLIB"). Two instances exist, true and false (ImObj_True,
// ImObj_False). A handle reads GetBool and GetInt as 1 and 0 (GetDouble, GetFloat, GetInt64 as
// well), so `if (doc["flag"])` holds for true. ToStr gives "true" / "false"; printing shows
// "<Boolean 'true'>". Copy and Move give the instance itself; IsEqual and data equality are
// identity, so every true equals every true.
//
// The null value: kind IMOBJEXT_NULLVALUE (12), class "_CImNullValue" (class-id string
// "_CImNullValue@OBJLIB"), one instance (ImObj_Null). Unlike a null handle it is a value that a
// container stores (a null handle stored into a map removes the key; the null value is kept):
// IsNull of a handle holding it answers 0. It reads 0 through every number reader; ToStr gives
// "null"; printing shows "<Null 'null'>". Copy and Move give the instance itself.
//
// Uninit, SetNull and user attributes leave the instances as they are.
#pragma once

#include "imobj/_imobj.h"

// The Boolean interface (see above).
class IMOBJ_API IImBool : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImBool, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImBool, CImExtent)

    // 1 for the true instance, 0 otherwise (and for the default).
    virtual int IsTrue() { return 0; }
};

// Handles on the shared instances.
IMOBJ_API CImObj ImObj_True();
// A handle on the false instance.
IMOBJ_API CImObj ImObj_False();
// The true or the false instance.
IMOBJ_API CImObj ImObj_Bool(bool v);
// A handle on the null value.
IMOBJ_API CImObj ImObj_Null();
