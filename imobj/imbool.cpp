// The Boolean kind: two shared immortal instances, true and false.
#include "imobj/imbool_i.h"
#include "imobj/imclasses.h"
#include "imobj/imprint_i.h"
#include "imobj/imshared.h"

#include <new>

namespace {

class _CImBool final : public ImObj_SharedInstance<IImBool> {
public:
    IMOBJ_DECLARE_CLASS(_CImBool, IImBool, IMOBJ_NS_OBJLIB)

    explicit _CImBool(int value) : m_value(value) {}
    _CImBool(const _CImBool&) = delete;
    _CImBool& operator=(const _CImBool&) = delete;

    IMOBJEXT _GetExtType() override { return IMOBJEXT_BOOL; }
    int IsTrue() override { return m_value; }

    int _IsNull() override { return 0; }
    void _SetNull() override {}
    void _Uninit() override {}
    CImObj _ToStr() override { return CImObj(m_value ? "true" : "false"); }
    CImObj _CopyObj(int) override { return _ThisObj(); }
    CImObj _MoveObj(CImObj&) override { return _ThisObj(); }
    int _Print(CImObj out, CImObjPrintArg&) override {
        ImObj_PrintLine(out, "<Boolean '%s'>\n", {_ToStr()});
        return 1;
    }

private:
    const int m_value;
};

// Built in static storage on first use and never destroyed, so that a handle released during
// the process's own teardown still finds its instance.
IImObj* SharedBool(bool v) {
    alignas(_CImBool) static unsigned char s_storage[2][sizeof(_CImBool)];
    static _CImBool* const s_false = new (s_storage[0]) _CImBool(0);
    static _CImBool* const s_true = new (s_storage[1]) _CImBool(1);
    return v ? s_true : s_false;
}

}  // namespace

CImObj ImNew_Bool(bool v) {
    CImObj h;
    h.SetPtr(SharedBool(v), 1);
    return h;
}

CImObj ImObj_True() { return ImNew_Bool(true); }
CImObj ImObj_False() { return ImNew_Bool(false); }
CImObj ImObj_Bool(bool v) { return ImNew_Bool(v); }
