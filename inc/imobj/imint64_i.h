// The 64-bit integer interface. One bit pattern serves both views: setting through one and
// reading through the other reinterprets the same 64 bits. The defaults read 0 and ignore sets.
#pragma once

#include "imobj/_imobj.h"

// The 64-bit integer interface (see above).
class IMOBJ_API IImInt64 : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImInt64, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImInt64, CImExtent)

    // The value read as signed; 0 by default.
    virtual long long GetInt64() { return 0; }
    // Stores v in place (every holder sees it); ignored by default.
    virtual void SetInt64(long long v) { (void)v; }
    // The value read as unsigned; 0 by default.
    virtual unsigned long long GetUint64() { return 0; }
    // Stores v in place (every holder sees it); ignored by default.
    virtual void SetUint64(unsigned long long v) { (void)v; }
};
