// The kit's set maker.
#include "imobj_hostkit/setmaker.h"

CImObj CImKitSetMaker::MakeSet(const CImObj* const* values, int count) {
    if (!values || count <= 0)
        return CImObj();
    CImObj set = ImObj_CoreLib().NewSet(count);
    if (set.IsNull())
        return CImObj();
    // A null entry leaves its index unset, so the values after it keep their own positions.
    for (int i = 0; i < count; ++i)
        if (values[i])
            set.AttrSet(CImObj(i), *values[i]);
    return set;
}
