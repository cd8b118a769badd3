// Reference objects (internal): the pieces the extension base needs to link an object to the
// reference object standing for it.
#pragma once

#include "imobj/_imobj.h"

// Takes a reference to p only while p's count is above 0; false (nothing taken) when p's count
// has reached 0, i.e. p is being released. Call under the global object lock, which keeps p's
// memory alive while a link to it is set.
IMOBJ_LOCAL bool ImObj_TryAddRef(IImObj* p);

// A new reference object whose target is the object of target; null when target holds no live
// object or nothing can be made.
IMOBJ_LOCAL CImObj ImNew_RefObj(const CImObj& target);
