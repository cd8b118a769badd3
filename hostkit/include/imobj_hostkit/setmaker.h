// The kit's set maker (module 4): MakeSet builds a set object through the core library.
//
// MakeSet(values, count) gives a new set (the core library's NewSet of count) whose element i is
// a copy of *values[i]; a null pointer in values stores a null element. It gives a null handle
// when count is 0 or less, when values is null, or when the core library cannot make the set
// (module 3 absent, allocation failure). Nothing is kept by the module: the set belongs to the
// caller.
#pragma once

#include "imobj_hostkit/kitdefs.h"

// The kit's set maker (module 4), as described above.
class IMKIT_API CImKitSetMaker final : public CImKitModule<IImMkSet> {
public:
    // A new set of copies of *values[0 .. count), as described above.
    CImObj MakeSet(const CImObj* const* values, int count) override;
};
