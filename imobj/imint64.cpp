// The 64-bit integer object: one 64-bit bit pattern read signed or unsigned.
#include "imobj/imclasses.h"
#include "imobj/imcorelib_i.h"
#include "imobj/imint64_i.h"
#include "imobj/imprint_i.h"

#include <cstdio>

namespace {

class _CImInt64 : public IImInt64 {
public:
    IMOBJ_DECLARE_CLASS(_CImInt64, IImInt64, IMOBJ_NS_OBJLIB)

    IMOBJEXT _GetExtType() override { return IMOBJEXT_INT64; }

    long long GetInt64() override { return static_cast<long long>(m_value); }
    void SetInt64(long long v) override { SetUint64(static_cast<unsigned long long>(v)); }
    unsigned long long GetUint64() override { return m_value; }
    void SetUint64(unsigned long long v) override {
        if (_IsNotNull())  // a null object keeps its value frozen
            m_value = v;
    }

    CImObj _ToStr() override {
        char text[32];
        std::snprintf(text, sizeof text, "%lld", GetInt64());
        return CImObj(text);
    }
    CImObj _CopyObj(int) override { return ImObj_CoreLib().NewInt64(m_value); }
    // The value once signed and once unsigned; a null object prints nothing.
    int _Print(CImObj out, CImObjPrintArg&) override {
        if (_IsNull())
            return 1;
        ImObj_PrintLine(out, "<Int64 '%lld'(u%llu)>\n",
                        {CImObj(static_cast<long long>(m_value)), CImObj(m_value)});
        return 1;
    }

private:
    alignas(8) unsigned long long m_value = 0;
};

}  // namespace

CImObj ImNew_Int64() { return ImObj_NewObject<_CImInt64>(ImObj_GetNulFetch()); }
