// Shared immortal objects (internal): a static instance that every holder in the process shares,
// such as the shared empty string. It is never counted and never freed by Release, and it keeps
// no per-object state: a user attribute or a reference object set up through one holder would
// show through every other. Such sets are refused with an internal-check report (source
// "imobj/_imobj"); a removal, which would store nothing, is refused silently.
#pragma once

#include "imobj/_imobj.h"

// Lines named by the refusals.
enum ImObjSharedCheckLine : int {
    ImObj_kLineSharedUserObj = 610,  // "shared object: _SetUserObj"
    ImObj_kLineSharedRefObj = 611,   // "shared object: _MakeRefObj"
};

template <class Base>
class ImObj_SharedInstance : public Base {
public:
    unsigned long AddRef() override { return 1; }
    unsigned long Release() override { return 1; }
    unsigned long GetRefCount() override { return 1; }
    void _SetUserObj(CImObj key, CImObj value) override {
        (void)key;
        if (value.IsNotNull())
            ImObj_ReportObjCheck("shared object: _SetUserObj", ImObj_kLineSharedUserObj);
    }
    IImObj* _MakeRefObj() override {
        ImObj_ReportObjCheck("shared object: _MakeRefObj", ImObj_kLineSharedRefObj);
        return nullptr;
    }
};
