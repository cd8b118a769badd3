// Attribute access through a handle and the attribute proxy.
#include "imobj/_imobj.h"

#include "imobj/imreport.h"
#include "imos/imos_str.h"

#include <utility>

namespace {

// The element number a key names on a scalar: integers and parameters give their value, a float
// its truncation, a 64-bit integer object its low 32 bits; anything else 0.
unsigned long long ScalarIndex(CImObj& key) {
    switch (key.GetType()) {
    case IMOBJ_INT:
    case IMOBJ_UINT:
    case IMOBJ_PARAM:
    case IMOBJ_FLOAT: return key.GetUint64();
    case IMOBJ_OBJ:
        // The cast drops the high half, so a key of 0x100000000 becomes 0 and names element 0.
        return key.GetExtType() == IMOBJEXT_INT64 ? static_cast<uint32_t>(key.GetUint64()) : 0;
    default: return 0;
    }
}

constexpr const char* kSource = "imobj/imattr";

// A null handle is not a scalar here, so AttrGet passes over it without a report.
bool IsScalar(CImObj& v) {
    const IMOBJTYPE t = v.GetType();
    return t == IMOBJ_INT || t == IMOBJ_UINT || t == IMOBJ_FLOAT || t == IMOBJ_PARAM;
}

}  // namespace

// An object with no attributes gives null without being asked for the key. A scalar acts as its
// own single element: on 5, key 0 gives 5 and key 1 gives null.
CImObj CImObj::AttrGet(CImObj key) {
    if (IImObj* p = HeldObject())
        return p->_AttrCount() > 0 ? p->_AttrGet(std::move(key)) : CImObj();
    // This only reports; the lookup goes on, and ScalarIndex turns the text key into 0, so the
    // scalar itself is returned.
    if (IsScalar(*this) && key.IsStrType())
        ImObj_ReportMisuse("AttrGet", "a text key on a scalar names element 0", kSource, __LINE__);
    return ScalarIndex(key) == 0 ? *this : CImObj();
}

// Without a held object the value is dropped silently, which is why CImObjAttr::Assign checks the
// owner and reports first.
void CImObj::AttrSet(CImObj key, CImObj value) {
    if (IImObj* p = HeldObject())
        p->_AttrSet(std::move(key), std::move(value));
}

int CImObj::AttrCount() {
    IImObj* p = HeldObject();
    int n = p ? p->_AttrCount() : 0;
    // A negative count from the object is passed on as 0.
    return n > 0 ? n : 0;
}

CImObjAttr CImObj::operator[](CImObj key) { return CImObjAttr(*this, key); }
CImObjAttr CImObj::operator[](int i) { return CImObjAttr(*this, CImObj(i)); }
CImObjAttr CImObj::operator[](unsigned int u) { return CImObjAttr(*this, CImObj(u)); }
CImObjAttr CImObj::operator[](unsigned long u) { return CImObjAttr(*this, CImObj(u)); }
CImObjAttr CImObj::operator[](const char* s) { return CImObjAttr(*this, CImObj(s)); }

// The outer subscript is read first and its result becomes the new owner, so a[1][2] = v stores
// into the object that a[1] gives.
CImObjAttr CImObjAttr::operator[](CImObj key) { return CImObjAttr(GetValue(), key); }
CImObjAttr CImObjAttr::operator[](int i) { return (*this)[CImObj(i)]; }
CImObjAttr CImObjAttr::operator[](unsigned int u) { return (*this)[CImObj(u)]; }
CImObjAttr CImObjAttr::operator[](unsigned long u) { return (*this)[CImObj(u)]; }
CImObjAttr CImObjAttr::operator[](const char* s) { return (*this)[CImObj(s)]; }

void CImObjAttr::Assign(CImObj value) {
    if (m_owner.GetType() != IMOBJ_OBJ) {
        ImObj_ReportMisuse("subscript assignment",
                           m_owner.GetType() == IMOBJ_NULL ? "no object to store into"
                                                           : "a scalar has no attributes to set",
                           kSource, __LINE__);
        return;
    }
    // The key is copied, not moved, so this proxy still names the same element afterwards.
    m_owner.AttrSet(m_key, std::move(value));
}

int CImObjAttr::operator==(const char* s) {
    // A null s is compared as text of length 0, without measuring it.
    return *this == IMPTR<char>(const_cast<char*>(s), s ? IM_RawStrLen(s) : 0);
}

int CImObjAttr::operator==(unsigned long long n) {
    CImObj v = GetValue();
    // The type is tested first because GetUint64 truncates a float: 3.7 would otherwise match 3.
    return v.IsIntType() && v.GetUint64() == n ? 1 : 0;
}
