// The Double object: one 64-bit floating-point value.
#include "imobj/imclasses.h"
#include "imobj/imdouble_i.h"
#include "imobj/imprint_i.h"

#include <charconv>
#include <cmath>

namespace {

class _CImDouble : public IImDouble {
public:
    IMOBJ_DECLARE_CLASS(_CImDouble, IImDouble, IMOBJ_NS_OBJLIB)

    IMOBJEXT _GetExtType() override { return IMOBJEXT_DOUBLE; }

    double GetDouble() override { return m_value; }
    void SetDouble(double v) override {
        if (_IsNotNull())  // a null object keeps its value frozen
            m_value = v;
    }

    CImObj _ToStr() override {
        char text[IMOBJ_DOUBLE_TEXT_MAX];
        ImObj_DoubleText(m_value, text, sizeof text);
        return CImObj(text);
    }
    CImObj _CopyObj(int) override { return ImNew_Double(m_value); }
    int _IsDataEqual(CImObj other) override {
        CImObT<IImDouble> that(other);
        if (that.IsNull())
            return 0;
        const double v = that->GetDouble();
        return v == m_value || (std::isnan(v) && std::isnan(m_value)) ? 1 : 0;
    }
    // A null object prints nothing.
    int _Print(CImObj out, CImObjPrintArg&) override {
        if (_IsNull())
            return 1;
        ImObj_PrintLine(out, "<Double '%s'>\n", {_ToStr()});
        return 1;
    }

private:
    double m_value = 0.0;
};

}  // namespace

CImObj ImNew_Double(double v) {
    CImObj made = ImObj_NewObject<_CImDouble>(ImObj_GetNulFetch());
    CImObT<IImDouble>(made)->SetDouble(v);
    return made;
}

CImObj ImObj_NewDouble(double v) { return ImNew_Double(v); }

// std::to_chars without a precision gives the shortest text that reads back to the same value;
// infinities and NaN are spelled as it spells them ("inf", "-inf", "nan").
int ImObj_DoubleText(double v, char* out, int size) {
    if (!out || size <= 0)
        return 0;
    out[0] = 0;
    if (size < IMOBJ_DOUBLE_TEXT_MAX)
        return 0;
    if (std::isnan(v)) {  // the sign of a NaN is not kept
        out[0] = 'n', out[1] = 'a', out[2] = 'n', out[3] = 0;
        return 3;
    }
    std::to_chars_result r = std::to_chars(out, out + size - 1, v);
    if (r.ec != std::errc())
        return 0;
    *r.ptr = 0;
    return static_cast<int>(r.ptr - out);
}
