// The value handle: construction, ownership, queries, scalar and string accessors, and the
// typed handles' base.
#include "imobj/_imobj.h"

#include "imobj/imcorelib.h"
#include "imobj/imcorelib_i.h"
#include "imobj/imbool_i.h"
#include "imobj/imclasses.h"
#include "imobj/imdouble_i.h"
#include "imobj/imint64_i.h"
#include "imobj/imhandle.h"
#include "imobj/imload.h"
#include "imobj/immap_i.h"
#include "imobj/imref_i.h"
#include "imobj/imstr.h"
#include "imobj/imstr_i.h"
#include "imos/imlog_i.h"
#include "imos/imos_str.h"
#include "imos/imos_sync.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <typeinfo>

static_assert(sizeof(CImObj::Value) == sizeof(void*), "the value field is pointer-sized");
#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(CImObj) == 24, "table pointer, 32-bit tag, pointer-sized value");
#endif

// ---------------------------------------------------------------------------------------------
// CImObj: construction

namespace {

// The core library's text path: "" gives the shared empty string; other text is copied up to its
// first 0 byte (a null pointer or a leading 0 gives a null handle). The library's own core
// library makes the string in one block straight from the text; a host's core library is asked
// for a builder and the string made from it. measured: the text is known to hold no 0 byte.
CImObj NewStrFromText(const char* text, int len, bool measured = false) {
    IImCoreLib& core = ImObj_CoreLib();
    if (CImCoreLib::IsOwn(core))
        return ImNew_StrFromText(text, len, measured);
    if (text && len == 0)
        return core.GetEmptyStr();
    return core.StrBufToStr(core.NewStrBufFromStr(IMPTR<char>(const_cast<char*>(text), len)), 1);
}

bool FitsInt32(long long v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

CImObj::CImObj(unsigned long v) {
    m_value.param = 0;
    if (v <= UINT32_MAX)
        SetScalarU(static_cast<IMOBJ_UINT_T>(v));
    else
        SetUint64(v);
}

CImObj::CImObj(long v) {
    m_value.param = 0;
    if (FitsInt32(v))
        SetScalarI(static_cast<IMOBJ_INT_T>(v));
    else
        SetInt64(v);
}

CImObj::CImObj(unsigned long long v) {
    m_value.param = 0;
    SetUint64(v);
}

CImObj::CImObj(long long v) {
    m_value.param = 0;
    SetInt64(v);
}

CImObj::CImObj(double v) {
    m_value.param = 0;
    ImNew_Double(v).TakeRaw(*this);
}

CImObj::CImObj(const char* text) {
    m_value.param = 0;
    size_t len = text ? std::strlen(text) : 0;
    if (len <= INT32_MAX)
        NewStrFromText(text, static_cast<int>(len), true).TakeRaw(*this);
}

CImObj::CImObj(IMPTR<char> text) {
    m_value.param = 0;
    NewStrFromText(text.m_data, text.m_data ? (text.m_len < 0 ? 0 : text.m_len) : 0).TakeRaw(*this);
}

CImObj::CImObj(const std::string& text) {
    m_value.param = 0;
    if (text.size() <= INT32_MAX)
        NewStrFromText(text.data(), static_cast<int>(text.size())).TakeRaw(*this);
}

// ---------------------------------------------------------------------------------------------
// CImObj: ownership

void CImObj::TakeRaw(CImObj& dst) { RelocateTo(dst); }

void CImObj::AdoptFrom(CImObj& src) {
    IMOBJTYPE t = src.m_type;
    Value v = src.m_value;
    src.m_type = IMOBJ_NULL;
    src.m_value.param = 0;
    if (t == IMOBJ_OBJ && v.obj)
        SetPtr(v.obj, 0);
    else if (ImObj_IsScalarType(t))
        StoreScalar(t, v);
    else
        Clear();
}

void CImObj::MoveAssign(CImObj& src) {
    if (&src == this)
        return;
    CImObj content;
    src.DetachTo(content);  // src ends null; content is a plain handle with src's reference
    CImObj old;
    if (!IsBlank())
        DetachTo(old);  // the old content is released last, after the new value is stored
    AdoptFrom(content);
}

CImObj CImObj::Adopt(IImObj* p) {
    CImObj v;
    if (!p)
        return v;
    if (p->_GetType() != IMOBJ_OBJ) {
        p->Release();
        return v;
    }
    v.m_type = IMOBJ_OBJ;
    v.m_value.obj = p;
    return v;
}

void CImObj::Clear() { ReleaseHeld(); }

IImObj* CImObj::GetSafeObj() const {
    IImObj* held = HeldObject();
    return held ? held : &IImObj::GetNullCImObj();
}

int CImObj::CheckAccept(IImObj* p) { return p != nullptr ? 1 : 0; }

int CImObj::NeedCheckAccept() { return 0; }

void CImObj::SetPtr(IImObj* p, int addRef) {
    CImObj old;
    if (!IsBlank())
        DetachTo(old);  // the old content is released last, after the new value is stored
    if (!p || p->_GetType() != IMOBJ_OBJ)
        return;
    if (CheckAccept(p)) {
        m_type = IMOBJ_OBJ;
        m_value.obj = p;
        if (addRef == 1)
            p->AddRef();
    } else if (addRef == 0) {
        p->Release();
    }
}

void CImObj::SetObj(const CImObj& src) {
    if (&src == this)
        return;
    CImObj old;
    if (!IsBlank())
        DetachTo(old);
    IMOBJTYPE t = const_cast<CImObj&>(src).GetType();
    if (ImObj_IsScalarType(t)) {
        if (!NeedCheckAccept()) {
            m_type = t;
            m_value = src.m_value;
        }
    } else if (t == IMOBJ_OBJ && src.m_value.obj) {
        SetPtr(src.m_value.obj, 1);
    }
}

void CImObj::DetachTo(CImObj& dst) {
    if (&dst == this)
        return;
    if (typeid(dst) == typeid(CImObj)) {
        // A plain handle accepts whatever this one holds: hand the reference over as it is,
        // without the count traffic of a share-and-release.
        dst.Clear();
        TakeRaw(dst);
        return;
    }
    dst.Clear();
    IMOBJTYPE t = m_type;
    Value v = m_value;
    m_type = IMOBJ_NULL;
    m_value.param = 0;
    if (ImObj_IsScalarType(t)) {
        dst.StoreScalar(t, v);
    } else if (t == IMOBJ_OBJ && v.obj) {
        dst.SetPtr(v.obj, 1);
        v.obj->Release();
    }
}

void CImObj::Detach() {
    m_type = IMOBJ_NULL;
    m_value.param = 0;
    Clear();
}

void CImObj::StoreScalar(IMOBJTYPE t, Value v) {
    if (NeedCheckAccept()) {
        Clear();  // typed handles never hold a scalar
        return;
    }
    if (HoldsObject())
        Clear();
    m_type = t;
    m_value = v;
}

void CImObj::NewData(IMOBJTYPE t) {
    Clear();
    if (t < IMOBJ_INT || t > IMOBJ_PARAM)
        return;
    Value zero;
    zero.param = 0;
    StoreScalar(t, zero);
}

// ---------------------------------------------------------------------------------------------
// CImObj: queries

// The readers read the tag field itself rather than through GetType: no handle class overrides
// it, and the const readers (ReadInt, ...) call these bodies for what is not inline.

int CImObj::IsNull() {
    IMOBJTYPE t = m_type;
    if (ImObj_IsScalarType(t))
        return 0;
    if (t == IMOBJ_OBJ && m_value.obj)
        return m_value.obj->_IsNull();
    return 1;
}

IMOBJEXT CImObj::GetExtType() {
    return m_type == IMOBJ_OBJ && m_value.obj ? m_value.obj->_GetExtType() : IMOBJEXT_NONE;
}

void CImObj::SetNull() {
    if (IImObj* p = HeldObject())
        p->_SetNull();
}

void CImObj::Uninit() {
    if (IImObj* p = HeldObject()) {
        p->AddRef();  // keeps the object alive while it drops its content
        p->_Uninit();
        p->Release();
    }
}

void CImObj::UninitSubObj() {
    if (IImObj* p = HeldObject())
        p->_UninitSubObj();
}

int CImObj::Process() {
    IImObj* p = HeldObject();
    return p ? p->_Process() : -1;
}

int CImObj::IsIntType() {
    IMOBJTYPE t = GetType();
    return t == IMOBJ_INT || t == IMOBJ_UINT || GetExtType() == IMOBJEXT_INT64 ? 1 : 0;
}

unsigned CImObj::GetExtentClassId() {
    IImObj* p = HeldObject();
    return p ? p->_GetExtentClassId() : 0;
}

const char* CImObj::GetExtentClassName() {
    IImObj* p = HeldObject();
    return p ? p->_GetExtentClassName() : IM_GetNullStr();
}

unsigned long CImObj::GetRefCount() {
    IImObj* p = HeldObject();
    return p ? p->GetRefCount() : 1;
}

uintptr_t CImObj::GetObjId() {
    IImObj* p = HeldObject();
    return p ? p->_GetObjId() : 0;
}

int CImObj::IsExtentClass(CImObj value, unsigned id) {
    return IsExtentClass(value.HeldObject(), id);
}

int CImObj::IsExtentClass(IImObj* p, unsigned id) { return p && p->_Query(id) ? 1 : 0; }

// ---------------------------------------------------------------------------------------------
// CImObj: scalar accessors

namespace {

// Truncation toward zero, as a cast does; values beyond the range saturate instead of being
// undefined (NaN reads as 0). A float converts to a double exactly, so floats share these.
long long DoubleToInt64(double d) {
    if (std::isnan(d))
        return 0;
    if (d >= 9223372036854775808.0)
        return LLONG_MAX;
    if (d <= -9223372036854775808.0)
        return LLONG_MIN;
    return static_cast<long long>(d);
}

// Out of range and NaN give INT32_MIN, as the processor's own conversion does.
int32_t DoubleToInt32(double d) {
    if (std::isnan(d) || d >= 2147483648.0 || d <= -2147483649.0)
        return INT32_MIN;
    return static_cast<int32_t>(d);
}

// The value of a live Double, Boolean or 64-bit integer object, as a double; any other object
// reads 0.
double HeldNumber(IImObj* p) {
    if (!p || p->_IsNull())
        return 0.0;
    switch (p->_GetExtType()) {
    case IMOBJEXT_DOUBLE:
        return static_cast<IImDouble*>(p->_Query(IImDouble::ClassId()))->GetDouble();
    case IMOBJEXT_BOOL: return static_cast<IImBool*>(p->_Query(IImBool::ClassId()))->IsTrue();
    case IMOBJEXT_INT64:
        return static_cast<double>(
            static_cast<IImInt64*>(p->_Query(IImInt64::ClassId()))->GetInt64());
    default: return 0.0;
    }
}

bool HoldsKind(IImObj* p, IMOBJEXT kind) { return p && p->_GetExtType() == kind; }

}  // namespace

double CImObj::GetDouble() {
    switch (m_type) {
    case IMOBJ_INT: return m_value.i;
    case IMOBJ_UINT: return m_value.u;
    case IMOBJ_FLOAT: return m_value.f;
    case IMOBJ_PARAM: return static_cast<double>(m_value.param);
    case IMOBJ_OBJ: return HeldNumber(m_value.obj);
    default: return 0.0;
    }
}

namespace {

}  // namespace

int CImObj::OtherInt() {
    switch (m_type) {
    case IMOBJ_INT: return m_value.i;
    case IMOBJ_UINT: return static_cast<int>(m_value.u);
    case IMOBJ_FLOAT: return DoubleToInt32(m_value.f);
    case IMOBJ_PARAM: return static_cast<int>(static_cast<uint32_t>(m_value.param));
    case IMOBJ_OBJ:
        if (HoldsKind(m_value.obj, IMOBJEXT_DOUBLE))
            return DoubleToInt32(HeldNumber(m_value.obj));
        return static_cast<int>(static_cast<uint32_t>(GetUint64()));
    default: return 0;
    }
}

unsigned CImObj::OtherUint() {
    switch (m_type) {
    case IMOBJ_INT: return static_cast<unsigned>(m_value.i);
    case IMOBJ_UINT: return m_value.u;
    case IMOBJ_FLOAT:
        return static_cast<unsigned>(static_cast<unsigned long long>(DoubleToInt64(m_value.f)));
    case IMOBJ_PARAM: return static_cast<unsigned>(m_value.param);
    case IMOBJ_OBJ: return static_cast<unsigned>(GetUint64());
    default: return 0;
    }
}

uintptr_t CImObj::GetULong() {
    if (m_type == IMOBJ_PARAM)
        return m_value.param;
    return GetUint();
}

float CImObj::OtherFloat() {
    switch (m_type) {
    case IMOBJ_INT: return static_cast<float>(m_value.i);
    case IMOBJ_UINT: return static_cast<float>(m_value.u);
    case IMOBJ_FLOAT: return m_value.f;
    case IMOBJ_PARAM: return static_cast<float>(m_value.param);
    case IMOBJ_OBJ:
        if (HoldsKind(m_value.obj, IMOBJEXT_DOUBLE))
            return static_cast<float>(HeldNumber(m_value.obj));
        return static_cast<float>(GetUint64());
    default: return 0.0f;
    }
}

unsigned long long CImObj::GetUint64() {
    switch (m_type) {
    case IMOBJ_INT: return static_cast<unsigned long long>(static_cast<long long>(m_value.i));
    case IMOBJ_UINT: return m_value.u;
    case IMOBJ_FLOAT: return static_cast<unsigned long long>(DoubleToInt64(m_value.f));
    case IMOBJ_PARAM: return m_value.param;
    case IMOBJ_OBJ:
        switch (GetExtType()) {
        case IMOBJEXT_INT64: return CImObT<IImInt64>(*this)->GetUint64();
        case IMOBJEXT_DOUBLE:
            return static_cast<unsigned long long>(DoubleToInt64(HeldNumber(m_value.obj)));
        case IMOBJEXT_BOOL: return HeldNumber(m_value.obj) != 0.0 ? 1 : 0;
        default: return 0;
        }
    default: return 0;
    }
}

void CImObj::SetInt(int v) {
    Value value;
    value.param = 0;
    value.i = v;
    StoreScalar(IMOBJ_INT, value);
}

void CImObj::SetUint(unsigned v) {
    Value value;
    value.param = 0;
    value.u = v;
    StoreScalar(IMOBJ_UINT, value);
}

void CImObj::SetParam(uintptr_t v) {
    Value value;
    value.param = v;
    StoreScalar(IMOBJ_PARAM, value);
}

void CImObj::SetFloat(float v) {
    Value value;
    value.param = 0;
    value.f = v;
    StoreScalar(IMOBJ_FLOAT, value);
}

void CImObj::SetLong(long v) {
    if (FitsInt32(v))
        SetInt(static_cast<int>(v));
    else
        SetInt64(v);
}

void CImObj::SetULong(unsigned long v) {
    if (v <= UINT32_MAX)
        SetUint(static_cast<unsigned>(v));
    else
        SetUint64(v);
}

void CImObj::SetUint64(unsigned long long v) {
    CImObT<IImInt64> held(*this);
    if (held.IsNull()) {
        // A new object; a typed handle that refuses it stays null.
        SetObj(CImObT<IImInt64>(ImObj_CoreLib().NewInt64(v)));
        return;
    }
    held->SetUint64(v);
}

void CImObj::SetInt64(long long v) {
    CImObT<IImInt64> held(*this);
    if (held.IsNull()) {
        SetObj(CImObT<IImInt64>(ImObj_CoreLib().NewInt64(static_cast<unsigned long long>(v))));
        return;
    }
    held->SetInt64(v);
}

// ---------------------------------------------------------------------------------------------
// CImObj: strings

IMPTR<char> CImObj::GetStr() {
    if (IImStr* s = ImObj_LiveString(HeldObject()))
        return s->GetPtr();
    return CImObT<IImStr>(*this)->GetPtr();
}

int CImObj::IsEmptyStr() {
    if (IImStr* s = ImObj_LiveString(HeldObject()))
        return s->IsEmpty();
    return CImObT<IImStr>(*this)->IsEmpty();
}

int CImObj::GetStrLen() {
    if (IImStr* s = ImObj_LiveString(HeldObject()))
        return s->GetLength();
    return CImObT<IImStr>(*this)->GetLength();
}

// ---------------------------------------------------------------------------------------------
// Typed handles

#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(CImObTBase) == 40, "a handle, the cached interface, the held target");
#endif
static_assert(sizeof(CImObTBase) == sizeof(CImObj) + 2 * sizeof(void*),
              "a typed handle adds the cached interface and the held target to a handle");

// The held target is let go only after the handle's own content, so that the target's
// release, should it be the last, finds this handle consistent.
void CImObTBase::Clear() {
    IImObj* pin = ForgetCache();
    CImObj::Clear();
    if (pin)
        pin->Release();
}

void CImObTBase::DetachTo(CImObj& dst) {
    IImObj* pin = ForgetCache();
    CImObj::DetachTo(dst);
    if (pin)
        pin->Release();
}

// A reference object's own interfaces (IImRef, its class) point into the reference; any other
// answer it gives comes from its target's _Query. The target is taken before the query and
// kept when the answer is the target's, so no other thread's release can free it in between.
void* CImObTBase::CacheInterface(unsigned id) {
    IImObj* held = m_value.obj;
    if (held->_GetExtType() != IMOBJEXT_REF) {
        m_cache = held->_Query(id);
        return m_cache;
    }
    auto* ref = static_cast<IImRef*>(held->_Query(IImRef::ClassId()));
    CImObj target = ref ? ref->GetTarget() : CImObj();
    void* q = held->_Query(id);
    IImObj* t = target;
    if (q && target.GetType() == IMOBJ_OBJ && t->_Query(id) == q) {
        m_pin = t;
        target.Detach();  // m_pin takes the reference over
    }
    m_cache = q;
    return q;
}
