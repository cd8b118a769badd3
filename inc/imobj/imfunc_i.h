// Callable objects: a core function wraps a plain host function that takes an argument source.
// The default body (a handle holding no core function) answers with a null handle.
#pragma once

#include "imobj/_imobj.h"

typedef CImObj (*IMCOREFUNC)(IImFetch& args);

class IMOBJ_API IImCoreFunc : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImCoreFunc, IMOBJ_NS_IMCORE)
    IMOBJ_QUERY_STEP(IImCoreFunc, CImExtent)

    virtual CImObj CallFunc(IImFetch& args) { (void)args; return CImObj(); }
};
