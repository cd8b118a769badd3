// Attribute access through a handle and the attribute proxy.
#include "imobj/_imobj.h"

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
        return key.GetExtType() == IMOBJEXT_INT64 ? static_cast<uint32_t>(key.GetUint64()) : 0;
    default: return 0;
    }
}

}  // namespace

CImObj CImObj::AttrGet(CImObj key) {
    if (IImObj* p = HeldObject())
        return p->_AttrCount() > 0 ? p->_AttrGet(std::move(key)) : CImObj();
    return ScalarIndex(key) == 0 ? *this : CImObj();
}

void CImObj::AttrSet(CImObj key, CImObj value) {
    if (IImObj* p = HeldObject())
        p->_AttrSet(std::move(key), std::move(value));
}

int CImObj::AttrCount() {
    IImObj* p = HeldObject();
    int n = p ? p->_AttrCount() : 0;
    return n > 0 ? n : 0;
}

CImObjAttr CImObj::operator[](CImObj key) { return CImObjAttr(*this, key); }
CImObjAttr CImObj::operator[](int i) { return CImObjAttr(*this, CImObj(i)); }
CImObjAttr CImObj::operator[](unsigned int u) { return CImObjAttr(*this, CImObj(u)); }
CImObjAttr CImObj::operator[](unsigned long u) { return CImObjAttr(*this, CImObj(u)); }
CImObjAttr CImObj::operator[](const char* s) { return CImObjAttr(*this, CImObj(s)); }

int CImObjAttr::operator==(const char* s) {
    return *this == IMPTR<char>(const_cast<char*>(s), s ? IM_RawStrLen(s) : 0);
}

int CImObjAttr::operator==(unsigned long long n) {
    CImObj v = GetValue();
    return v.IsIntType() && v.GetUint64() == n ? 1 : 0;
}
