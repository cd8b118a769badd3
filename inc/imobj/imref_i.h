// The reference interface: a weak reference names its target without keeping it alive.
// GetTarget gives a counted handle to the target while it lives, a null handle afterwards.
#pragma once

#include "imobj/_imobj.h"

// The reference interface (see above).
class IMOBJ_API IImRef : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImRef, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImRef, CImExtent)

    // A counted handle on the target while it lives; null afterwards, and by default.
    virtual CImObj GetTarget() { return CImObj(); }
};
