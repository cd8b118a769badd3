// The null value: one shared immortal instance that containers store where a null handle would
// remove an entry.
#include "imobj/imbool_i.h"
#include "imobj/imclasses.h"
#include "imobj/imprint_i.h"
#include "imobj/imshared.h"

#include <new>

namespace {

class _CImNullValue final : public ImObj_SharedInstance<CImExtent> {
public:
    IMOBJ_DECLARE_CLASS(_CImNullValue, CImExtent, IMOBJ_NS_OBJLIB)

    _CImNullValue() = default;
    _CImNullValue(const _CImNullValue&) = delete;
    _CImNullValue& operator=(const _CImNullValue&) = delete;

    IMOBJEXT _GetExtType() override { return IMOBJEXT_NULLVALUE; }
    int _IsNull() override { return 0; }
    void _SetNull() override {}
    void _Uninit() override {}
    CImObj _ToStr() override { return CImObj("null"); }
    CImObj _CopyObj(int) override { return _ThisObj(); }
    CImObj _MoveObj(CImObj&) override { return _ThisObj(); }
    int _Print(CImObj out, CImObjPrintArg&) override {
        ImObj_PrintLine(out, "<Null '%s'>\n", {_ToStr()});
        return 1;
    }
};

// Built in static storage on first use and never destroyed (see the Boolean instances).
IImObj* SharedNull() {
    alignas(_CImNullValue) static unsigned char s_storage[sizeof(_CImNullValue)];
    static _CImNullValue* const s_null = new (s_storage) _CImNullValue();
    return s_null;
}

}  // namespace

CImObj ImNew_NullValue() {
    CImObj h;
    h.SetPtr(SharedNull(), 1);
    return h;
}

CImObj ImObj_Null() { return ImNew_NullValue(); }
