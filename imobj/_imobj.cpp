// The value handle, the object interface's default bodies, the extension base, class ids and
// the global object lock.
#include "imobj/_imobj.h"

#include "imobj/imcorelib_i.h"
#include "imobj/imint64_i.h"
#include "imobj/imload.h"
#include "imobj/immap_i.h"
#include "imobj/imref_i.h"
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

// Implements a tagged value handle that keeps a scalar inline or one counted reference to an
// object, along with the neutral answers an object gives for operations it does not override.
// Queries and conversions read the tag first: scalars are answered from the value field, objects
// are asked through their own methods, and a blank handle gets a default. Stores end in
// StoreScalar or SetPtr, which consult NeedCheckAccept and CheckAccept so that a typed handle can
// refuse content. When content is replaced, the handle is blanked before the old reference is
// dropped, since a release can run arbitrary destructor code. Text and integers too wide for 32
// bits become objects made by the core library.
static_assert(sizeof(CImObj::Value) == sizeof(void*), "the value field is pointer-sized");
#if UINTPTR_MAX == UINT64_MAX
// 8 bytes of table pointer, 4 of tag, 4 of padding to align the value, then 8 of value make 24.
static_assert(sizeof(CImObj) == 24, "table pointer, 32-bit tag, pointer-sized value");
#endif

namespace {

const char kObjSource[] = "imobj/_imobj";

// Relies on the scalar tags being contiguous in the enumeration, with the null and object tags
// outside the range. A tag inserted between the two ends is treated as a scalar throughout.
bool IsScalarType(IMOBJTYPE t) { return t >= IMOBJ_INT && t <= IMOBJ_PARAM; }

}  // namespace

// The caller supplies the line, but the source name is fixed, so a check reported from elsewhere
// still appears under kObjSource.
void ImObj_ReportObjCheck(const char* condition, int line) {
    IMOS_ReportCheck(condition, kObjSource, line);
}

// ---------------------------------------------------------------------------------------------
// Global lock and counters

void ImObj_Lock() { ImLoad_ObjectLock().Lock(); }
void ImObj_Unlock() { ImLoad_ObjectLock().Unlock(); }

// Both counters return the new value, not the previous one, so the caller that gets 0 from a
// decrement knows it dropped the last count. Acquire-release ordering makes writes done before
// other threads' decrements visible to that caller before it tears anything down.
long ImObj_LockIncCount(long* counter) { return __atomic_add_fetch(counter, 1, __ATOMIC_ACQ_REL); }
long ImObj_LockDecCount(long* counter) { return __atomic_sub_fetch(counter, 1, __ATOMIC_ACQ_REL); }

// ---------------------------------------------------------------------------------------------
// Class ids

namespace {

// Orders keys by their characters. The default comparison would order addresses, and the same id
// string stored at two places would then get two different ids.
struct CStrLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

// The registry of class-id strings; the keys are the registry's own copies. Guarded by the
// global object lock; destroyed at unload.
class ClassIdRegistry {
public:
    // The map holds bare pointers and does not free them; each key came from IM_AllocMemory in
    // IdOf.
    ~ClassIdRegistry() {
        for (auto& entry : m_ids)
            IM_FreeMemory(const_cast<char*>(entry.first));
    }
    // The id of text, allocating the next one for a new string; 0 when it cannot be stored.
    unsigned IdOf(const char* text) {
        auto it = m_ids.find(text);
        if (it != m_ids.end())
            return it->second;
        size_t len = std::strlen(text);
        // The allocation size is 32 bits wide. A length of 4294967295 plus the terminator would
        // wrap to 0 and the copy would overrun the block.
        if (len >= UINT32_MAX)
            return 0;
        // The key has to outlive the caller's string, so the map gets a copy that includes the
        // terminator strcmp needs.
        char* copy = static_cast<char*>(IM_AllocMemory(static_cast<unsigned>(len + 1), nullptr, 0, 0));
        if (!copy)
            return 0;
        std::memcpy(copy, text, len + 1);
        // Until emplace succeeds the map does not own the copy, so a throw while the node is
        // allocated has to free it here.
        try {
            m_ids.emplace(copy, m_next);
        } catch (...) {
            IM_FreeMemory(copy);
            throw;
        }
        // Advances only after a successful insert: the first string gets 1000, the second 1001,
        // and a failed attempt uses up no number.
        return m_next++;
    }

private:
    std::map<const char*, unsigned, CStrLess> m_ids;
    unsigned m_next = 1000;
};

}  // namespace

// Fills *id once per process and leaves a nonzero id alone. If the registry cannot store the
// string, *id stays 0 and the next call tries again.
void ImObj_GenericClassId(const char* classIdString, unsigned* id) {
    if (!id || !classIdString)
        return;
    CImAutoLock guard(ImLoad_ObjectLock(), true);
    // Another thread may have assigned the id while this one waited for the lock. A relaxed load
    // is enough because the lock already orders it after that store.
    if (__atomic_load_n(id, __ATOMIC_RELAXED) != 0)
        return;
    static ClassIdRegistry registry;
    // The release store lets a reader that loads *id with acquire, outside the lock, also see the
    // registry work done before it.
    __atomic_store_n(id, registry.IdOf(classIdString), __ATOMIC_RELEASE);
}

// ---------------------------------------------------------------------------------------------
// Null object, null argument source

IImObj& IImObj::GetNullCImObj() {
    // Built on the first call, so it can be used even while other static objects are still being
    // constructed. One instance is shared by all callers.
    static IImObj nullObject;
    return nullObject;
}

IImFetch& ImObj_GetNulFetch() {
    static IImFetch nullFetch;
    return nullFetch;
}

// The default source has no arguments: the hint is ignored and each fetch yields a null handle, so
// a callee sees missing arguments as nulls.
CImObj IImFetch::Fetch(int hint) {
    (void)hint;
    return CImObj();
}

CImObj IImFetch::GetPos() { return CImObj(); }

int IImFetch::SetPos(CImObj token) {
    (void)token;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// IImObj default bodies that need a complete CImObj

const char* IImObj::_GetExtentClassName() { return IM_GetNullStr(); }
CImObj IImObj::_NewOtherObj(IImFetch&) { return CImObj(); }
int IImObj::_Print(CImObj, CImObjPrintArg&) { return 0; }
CImObj IImObj::_Call(unsigned, IImFetch&) { return CImObj(); }
CImObj IImObj::_AttrGet(CImObj) { return CImObj(); }
void IImObj::_AttrSet(CImObj, CImObj) {}
CImObj IImObj::_GetUserObj(CImObj) { return CImObj(); }
void IImObj::_SetUserObj(CImObj, CImObj) {}
int IImObj::_WriteToBuf(CImObj) { return 0; }
CImObj IImObj::GetDescStr() { return CImObj(); }
CImObj IImObj::NewMember() { return CImObj(); }
CImObj IImObj::_PrintExtStr() { return CImObj(); }
CImObj IImObj::_CopyObj(int) { return CImObj(); }
// A class without its own move gets a deep copy. The memo is not passed on to _CopyObj, so a class
// whose members must be shared through the memo has to override this.
CImObj IImObj::_MoveObj(CImObj&) { return _CopyObj(1); }
int IImObj::_IsDataEqual(CImObj) { return 0; }
CImObj IImObj::_ToStr() { return CImObj(); }
// Hands back the caller's default, so a failed conversion can be told apart from a genuine 0.
CImObj IImObj::_ToInt(CImObj def, int) { return def; }
CImObj IImObj::_ToSet() { return CImObj(); }
void IImObj::_SetObjName(CImObj) {}
CImObj IImObj::_GetObjName() { return CImObj(); }
CImObj IImObj::_ThisObj() { return CImObj(); }
// Ignores the requested class and offers the object itself, which is null unless _ThisObj is
// overridden too.
CImObj IImObj::_ConvertTo(unsigned) { return _ThisObj(); }
CImObj IImObj::_RunTestCode(IImFetch&) { return CImObj(); }

// ---------------------------------------------------------------------------------------------
// Interfaces whose defaults need a definition here

IMPTR<char> IImStr::GetPtr() { return IMPTR<char>(const_cast<char*>(IM_GetNullStr()), 0); }

// ---------------------------------------------------------------------------------------------
// CImObj: construction

namespace {

// The core library's text path: "" gives the shared empty string; other text is copied through
// a builder up to its first 0 byte (a null pointer or a leading 0 gives a null handle).
CImObj NewStrFromText(const char* text, int len) {
    IImCoreLib& core = ImObj_CoreLib();
    if (text && len == 0)
        return core.GetEmptyStr();
    return core.StrBufToStr(core.NewStrBufFromStr(IMPTR<char>(const_cast<char*>(text), len)), 1);
}

// Decides between inline and object storage for signed values: 2147483647 fits, 2147483648 does
// not.
bool FitsInt32(long long v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

// The result's tag depends on the value: 4294967295 is stored inline as an unsigned, 4294967296
// becomes a 64-bit integer object.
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

// Goes straight to a 64-bit object even for small numbers, unlike the unsigned long form.
// CImObj(5ULL) and CImObj(5u) therefore have different tags, and IsEqual answers 0 for them.
CImObj::CImObj(unsigned long long v) {
    // SetUint64 begins by building a typed handle from this one, so the value must be defined
    // before the call.
    m_value.param = 0;
    SetUint64(v);
}

CImObj::CImObj(long long v) {
    m_value.param = 0;
    SetInt64(v);
}

// A null pointer, or text longer than INT32_MAX, leaves the handle null. TakeRaw moves the
// reference out of the temporary and blanks it, so the temporary's destructor has nothing to
// release.
CImObj::CImObj(const char* text) {
    m_value.param = 0;
    size_t len = text ? std::strlen(text) : 0;
    if (len <= INT32_MAX)
        NewStrFromText(text, static_cast<int>(len)).TakeRaw(*this);
}

CImObj::CImObj(IMPTR<char> text) {
    m_value.param = 0;
    // A negative length counts as 0, which with a non-null pointer yields the empty string rather
    // than null.
    NewStrFromText(text.m_data, text.m_data ? (text.m_len < 0 ? 0 : text.m_len) : 0).TakeRaw(*this);
}

CImObj::CImObj(const std::string& text) {
    m_value.param = 0;
    // The data pointer of an empty std::string is not null, so it produces the shared empty
    // string, not a null handle.
    if (text.size() <= INT32_MAX)
        NewStrFromText(text.data(), static_cast<int>(text.size())).TakeRaw(*this);
}

// ---------------------------------------------------------------------------------------------
// CImObj: ownership

void CImObj::CopyFrom(const CImObj& src) {
    // Overwrites without releasing, so this handle must hold no reference when it is called. The
    // source keeps its own count and the new holder adds one.
    m_type = src.m_type;
    m_value = src.m_value;
    if (m_type == IMOBJ_OBJ) {
        if (m_value.obj)
            m_value.obj->AddRef();
    } else if (m_type < IMOBJ_NULL || m_type > IMOBJ_OBJ) {
        m_type = IMOBJ_NULL;  // an invalid tag reads as null
        m_value.param = 0;
    }
}

void CImObj::ReleaseHeld() {
    // The object is remembered and the handle blanked before Release. If that was the last
    // reference, the destructor may reach this handle again, and it must find it blank rather than
    // pointing at a dying object or releasing it twice.
    IImObj* held = HeldObject();
    m_type = IMOBJ_NULL;
    m_value.param = 0;
    if (held)
        held->Release();
}

// Moves the bits with no change to the count. Whatever dst held is overwritten unreleased, so dst
// has to be blank beforehand.
void CImObj::TakeRaw(CImObj& dst) {
    dst.m_type = m_type;
    dst.m_value = m_value;
    m_type = IMOBJ_NULL;
    m_value.param = 0;
}

// Takes over the source's reference instead of adding one: the source is blanked first, then
// SetPtr with 0 keeps the existing count, or releases it when CheckAccept refuses the object.
void CImObj::AdoptFrom(CImObj& src) {
    IMOBJTYPE t = src.m_type;
    Value v = src.m_value;
    src.m_type = IMOBJ_NULL;
    src.m_value.param = 0;
    if (t == IMOBJ_OBJ && v.obj)
        SetPtr(v.obj, 0);
    else if (IsScalarType(t))
        StoreScalar(t, v);
    else
        Clear();
}

// The caller gives up its reference in every case. An object whose own type is not IMOBJ_OBJ is
// released and the result is null, so p must not be used afterwards on the strength of the old
// reference.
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

// Lets a caller invoke object methods without a null test, falling back to the shared null object.
// The pointer is borrowed; no reference is added.
IImObj* CImObj::GetSafeObj() const {
    IImObj* held = HeldObject();
    return held ? held : &IImObj::GetNullCImObj();
}

int CImObj::CheckAccept(IImObj* p) { return p != nullptr ? 1 : 0; }

// Zero means scalars are accepted. A nonzero answer makes StoreScalar clear the handle and SetObj
// leave it blank when given a scalar.
int CImObj::NeedCheckAccept() { return 0; }

// With addRef 1 the handle takes a reference of its own; with 0 it takes over the caller's.
// Setting the object already held works with 1: at count 1, old carries that count, AddRef makes
// it 2, and old's destructor brings it back to 1.
void CImObj::SetPtr(IImObj* p, int addRef) {
    CImObj old;
    if (!IsBlank())
        DetachTo(old);  // the old content is released last, after the new value is stored
    // The old content has already been moved out, so a null or refused object leaves the handle
    // blank rather than unchanged.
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
    // Without this test, self-assignment would move the content into old and then read a blank
    // source.
    if (&src == this)
        return;
    // The source may live inside the object held here, as when a handle is set to a member of its
    // own object. old keeps that object alive until the new reference has been taken.
    CImObj old;
    if (!IsBlank())
        DetachTo(old);
    IMOBJTYPE t = const_cast<CImObj&>(src).GetType();
    if (IsScalarType(t)) {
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
    // typeid on a polymorphic reference gives the dynamic type, so a typed handle passed as
    // CImObj& takes the checked path below.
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
    if (IsScalarType(t)) {
        dst.StoreScalar(t, v);
    } else if (t == IMOBJ_OBJ && v.obj) {
        // dst adds its own reference, then this handle's is dropped, which balances whether or not
        // dst accepts. From a count of 1, acceptance goes to 2 and back to 1; refusal goes
        // straight to 0 and frees the object.
        dst.SetPtr(v.obj, 1);
        v.obj->Release();
    }
}

// Forgets the object without releasing it, so the reference must already belong to someone else.
// Clear then finds nothing to release, but in a typed handle it also resets the cached pointer.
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
    // Only an object needs releasing; one scalar can simply overwrite another.
    if (HoldsObject())
        Clear();
    m_type = t;
    m_value = v;
}

void CImObj::NewData(IMOBJTYPE t) {
    Clear();
    // Asking for the null or object tag leaves the handle null; only scalars have a zero value to
    // start from.
    if (t < IMOBJ_INT || t > IMOBJ_PARAM)
        return;
    Value zero;
    zero.param = 0;
    StoreScalar(t, zero);
}

// ---------------------------------------------------------------------------------------------
// CImObj: queries

int CImObj::IsNull() {
    // A scalar is not null even when it is 0, while a handle that does hold an object can still be
    // null if the object says so.
    IMOBJTYPE t = GetType();
    if (IsScalarType(t))
        return 0;
    if (t == IMOBJ_OBJ && m_value.obj)
        return m_value.obj->_IsNull();
    return 1;
}

IMOBJEXT CImObj::GetExtType() { return GetType() == IMOBJ_OBJ && m_value.obj ? m_value.obj->_GetExtType() : IMOBJEXT_NONE; }

// Acts on the object, not the handle: others sharing the object see it become null, the reference
// is kept, and a scalar keeps its value.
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
    // Parameters and floats do not count as integers, though GetInt and GetUint convert them.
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
    // An inline value belongs to this handle alone, hence 1 rather than 0 when no object is held.
    return p ? p->GetRefCount() : 1;
}

uintptr_t CImObj::GetObjId() {
    IImObj* p = HeldObject();
    return p ? p->_GetObjId() : 0;
}

int CImObj::IsExtentClass(CImObj value, unsigned id) { return IsExtentClass(value.HeldObject(), id); }

int CImObj::IsExtentClass(IImObj* p, unsigned id) { return p && p->_Query(id) ? 1 : 0; }

// ---------------------------------------------------------------------------------------------
// CImObj: scalar accessors

namespace {

// Truncation toward zero to 64 bits; values beyond the range saturate instead of being
// undefined (NaN reads as 0).
long long FloatToInt64(float f) {
    if (std::isnan(f))
        return 0;
    // The bound is 2^63, which a float represents exactly, whereas LLONG_MAX would round up to it.
    // The next float below is 9223371487098961920, so whatever passes can be cast.
    if (f >= 9.2233720368547758e18f)
        return LLONG_MAX;
    if (f <= -9.2233720368547758e18f)
        return LLONG_MIN;
    return static_cast<long long>(f);
}

// Unlike the 64-bit version this does not saturate by sign: NaN and values out of range on either
// side give INT32_MIN, so 3e9 reads as -2147483648.
int32_t FloatToInt32(float f) {
    if (std::isnan(f) || f >= 2147483648.0f || f < -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(f);
}

}  // namespace

// Wider values are cut to their low 32 bits and then read as signed: an unsigned 4294967295 gives
// -1. Objects go through GetUint64, which gives 0 for anything but a 64-bit integer; strings are
// parsed only by ToInt.
int CImObj::GetInt() {
    switch (GetType()) {
    case IMOBJ_INT:
        return m_value.i;
    case IMOBJ_UINT:
        return static_cast<int>(m_value.u);
    case IMOBJ_FLOAT:
        return FloatToInt32(m_value.f);
    case IMOBJ_PARAM:
        return static_cast<int>(static_cast<uint32_t>(m_value.param));
    case IMOBJ_OBJ:
        return static_cast<int>(static_cast<uint32_t>(GetUint64()));
    default:
        return 0;
    }
}

unsigned CImObj::GetUint() {
    switch (GetType()) {
    case IMOBJ_INT:
        return static_cast<unsigned>(m_value.i);
    case IMOBJ_UINT:
        return m_value.u;
    case IMOBJ_FLOAT:
        // Going through 64 bits keeps values above INT32_MAX and wraps negatives: 3e9 gives
        // 3000000000 and -1.5 gives 4294967295.
        return static_cast<unsigned>(static_cast<unsigned long long>(FloatToInt64(m_value.f)));
    case IMOBJ_PARAM:
        return static_cast<unsigned>(m_value.param);
    case IMOBJ_OBJ:
        return static_cast<unsigned>(GetUint64());
    default:
        return 0;
    }
}

uintptr_t CImObj::GetULong() {
    // Only a parameter gives its full pointer width. Other tags go through GetUint, so a 64-bit
    // object holding 4294967301 yields 5.
    if (GetType() == IMOBJ_PARAM)
        return m_value.param;
    return GetUint();
}

float CImObj::GetFloat() {
    switch (GetType()) {
    case IMOBJ_INT:
        return static_cast<float>(m_value.i);
    case IMOBJ_UINT:
        return static_cast<float>(m_value.u);
    case IMOBJ_FLOAT:
        return m_value.f;
    case IMOBJ_PARAM:
        return static_cast<float>(m_value.param);
    case IMOBJ_OBJ:
        return static_cast<float>(GetUint64());
    default:
        return 0.0f;
    }
}

unsigned long long CImObj::GetUint64() {
    switch (GetType()) {
    case IMOBJ_INT:
        // Widened as signed first, so -1 becomes 18446744073709551615; an unsigned 4294967295
        // keeps its value.
        return static_cast<unsigned long long>(static_cast<long long>(m_value.i));
    case IMOBJ_UINT:
        return m_value.u;
    case IMOBJ_FLOAT:
        return static_cast<unsigned long long>(FloatToInt64(m_value.f));
    case IMOBJ_PARAM:
        return m_value.param;
    case IMOBJ_OBJ:
        if (GetExtType() != IMOBJEXT_INT64)
            return 0;
        return CImObT<IImInt64>(*this)->GetUint64();
    default:
        return 0;
    }
}

void CImObj::SetInt(int v) {
    Value value;
    // On 64-bit platforms the int covers only half of the value field. Zeroing the whole field
    // first keeps the other half defined when handles copy it.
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
    // A 64-bit integer object already held is changed in place, not replaced, so other handles
    // sharing it read the new number as well.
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
        // The cast keeps the bit pattern: -5 travels as 18446744073709551611 and reads back as -5
        // when taken as signed.
        SetObj(CImObT<IImInt64>(ImObj_CoreLib().NewInt64(static_cast<unsigned long long>(v))));
        return;
    }
    held->SetInt64(v);
}

// ---------------------------------------------------------------------------------------------
// CImObj: strings

namespace {

// The string interface of a live built-in string, borrowed; null for anything else. Built-in
// strings convert to themselves, so this is exactly what a typed string handle made from the
// handle would hold, without the reference traffic of making one.
IImStr* LiveString(IImObj* p) {
    if (!p || p->_GetExtType() != IMOBJEXT_STR || p->_IsNull())
        return nullptr;
    return static_cast<IImStr*>(p->_Query(IImStr::ClassId()));
}

}  // namespace

IMPTR<char> CImObj::GetStr() {
    if (IImStr* s = LiveString(HeldObject()))
        return s->GetPtr();
    return CImObT<IImStr>(*this)->GetPtr();
}

int CImObj::IsEmptyStr() {
    if (IImStr* s = LiveString(HeldObject()))
        return s->IsEmpty();
    return CImObT<IImStr>(*this)->IsEmpty();
}

int CImObj::GetStrLen() {
    if (IImStr* s = LiveString(HeldObject()))
        return s->GetLength();
    return CImObT<IImStr>(*this)->GetLength();
}

// ---------------------------------------------------------------------------------------------
// CImObj: operations on the held object

namespace {

// Two objects are equal when they are the same object, or strings with equal text.
bool SameObjectOrText(IImObj* a, IImObj* b) {
    // Also makes two null pointers equal, which ObjectsEqual relies on for references without a
    // target.
    if (a == b)
        return true;
    if (!a || !b || a->_GetExtType() != IMOBJEXT_STR || b->_GetExtType() != IMOBJEXT_STR)
        return false;
    IImStr* left = LiveString(a);
    IImStr* right = LiveString(b);
    // A string object that is itself null has no live interface, so the prototype takes its place
    // on either side of the comparison.
    IImStr& prototype = ImObj_Prototype<IImStr>();
    return (left ? left : &prototype)->Compare((right ? right : &prototype)->GetPtr()) == 0;
}

// A number scanned from a string's zero-terminated text, as "%d" (when signed) or "%u" scan it;
// def when neither finds one.
CImObj StrToInt(IMPTR<char> text, CImObj def, int isSigned) {
    // Scanning stops at the first character that does not fit, so "12abc" gives 12 and "abc" gives
    // def. An unsigned scan of "-1" wraps to 4294967295.
    if (text.IsEmpty())
        return def;
    int i = 0;
    if (isSigned && std::sscanf(text.m_data, "%d", &i) == 1)
        return CImObj(i);
    unsigned u = 0;
    if (std::sscanf(text.m_data, "%u", &u) == 1)
        return CImObj(u);
    return def;
}

// The target of a reference object, or null for any other object.
IImObj* RefTarget(IImObj* p, CImObj& holder) {
    // The returned pointer is borrowed from holder, which must outlive its use. The target is not
    // resolved further if it is a reference itself.
    if (!p || p->_GetExtType() != IMOBJEXT_REF)
        return nullptr;
    CImObj ref;
    ref.SetPtr(p, 1);
    holder = CImObT<IImRef>(ref)->GetTarget();
    return holder.GetType() == IMOBJ_OBJ ? static_cast<IImObj*>(holder) : nullptr;
}

// Identity or equal string text, resolving one level of references on either side.
bool ObjectsEqual(IImObj* a, IImObj* b) {
    if (SameObjectOrText(a, b))
        return true;
    CImObj heldA, heldB;
    IImObj* ta = RefTarget(a, heldA);
    IImObj* tb = RefTarget(b, heldB);
    // Being a reference is tested separately from having a target: ta is null in both cases. Two
    // references without targets then compare null with null and are equal.
    bool aIsRef = a && a->_GetExtType() == IMOBJEXT_REF;
    bool bIsRef = b && b->_GetExtType() == IMOBJEXT_REF;
    if (!aIsRef && !bIsRef)
        return false;
    return SameObjectOrText(aIsRef ? ta : a, bIsRef ? tb : b);
}

}  // namespace

int CImObj::IsEqual(CImObj o) {
    IMOBJTYPE t = GetType();
    // No conversion between tags: a signed 1 and an unsigned 1 are unequal.
    if (t != o.GetType())
        return 0;
    switch (t) {
    case IMOBJ_NULL:
        return 1;
    case IMOBJ_INT:
    case IMOBJ_UINT:
        return m_value.u == o.m_value.u ? 1 : 0;
    case IMOBJ_PARAM:
        return m_value.param == o.m_value.param ? 1 : 0;  // the full address, not its low half
    case IMOBJ_FLOAT:
        // Ordinary float comparison, so NaN differs from itself and 0.0 equals -0.0.
        return m_value.f == o.m_value.f ? 1 : 0;
    case IMOBJ_OBJ:
        // Compares identity or text, so two separate 64-bit integer objects with the same number
        // are unequal here; IsDataEqual asks the object instead.
        return ObjectsEqual(m_value.obj, o.m_value.obj) ? 1 : 0;
    default:
        return 0;
    }
}

int CImObj::IsDataEqual(CImObj o) {
    IMOBJTYPE t = GetType();
    if (t != o.GetType())
        return 0;
    // Reached only with matching tags, so a blank handle and a handle to a null object are not
    // equal, while two handles to null objects are.
    if (IsNull() && o.IsNull())
        return 1;
    if (IsScalarType(t))
        return IsEqual(o);
    IImObj* a = HeldObject();
    IImObj* b = o.HeldObject();
    if (!a || !b)
        return 0;
    if (a == b)
        return 1;
    return a->_IsDataEqual(o);
}

CImObj CImObj::Copy(int deep) {
    if (IsScalarType(GetType()))
        return *this;
    IImObj* p = HeldObject();
    return p ? p->_CopyObj(deep) : CImObj();
}

CImObj CImObj::Move(CImObj& memo) {
    if (IsScalarType(GetType()))
        return *this;
    IImObj* p = HeldObject();
    if (!p)
        return CImObj();
    // The memo maps each moved object's id to its copy, so shared members and cycles come out
    // shared once; the caller's memo receives the map on first use.
    CImObT<IImMap> moved(memo);
    if (moved.IsNull()) {
        moved = ImObj_CoreLib().NewIMap();
        if (moved.IsNotNull())
            memo = moved;
    }
    CImObj key(reinterpret_cast<void*>(p->_GetObjId()));
    CImObj done = moved->Get(key);
    if (!done.IsNull())
        return done;
    CImObj r = p->_MoveObj(memo);
    // A null result is not recorded, so a later meeting with the same object tries the move again.
    if (!r.IsNull())
        moved->Set(key, r);
    return r;
}

CImObj CImObj::NewOtherObj(IImFetch& args) {
    IMOBJTYPE t = GetType();
    // A scalar cannot be instantiated; the answer is the number of its tag, not its value. Call
    // does the same.
    if (IsScalarType(t))
        return CImObj(static_cast<int>(t));
    IImObj* p = HeldObject();
    return p ? p->_NewOtherObj(args) : CImObj();
}

CImObj CImObj::Call(unsigned id, IImFetch& args) {
    IMOBJTYPE t = GetType();
    if (IsScalarType(t))
        return CImObj(static_cast<int>(t));
    IImObj* p = HeldObject();
    return p ? p->_Call(id, args) : CImObj();
}

CImObj CImObj::ToStr() {
    IImObj* p = HeldObject();
    // A null object converts to a null handle, not to the text of an empty string.
    if (p)
        return p->_IsNull() ? CImObj() : p->_ToStr();
    char text[256];
    switch (GetType()) {
    case IMOBJ_INT:
        std::snprintf(text, sizeof text, "%d", GetInt());
        return CImObj(text);
    case IMOBJ_UINT:
        std::snprintf(text, sizeof text, "%u", GetUint());
        return CImObj(text);
    case IMOBJ_PARAM:
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(m_value.param));
        return CImObj(text);
    case IMOBJ_FLOAT: {
        // "%f" with the fraction's trailing zeros trimmed: 1.5 for 1.500000, 2 for 2.000000.
        std::memset(text, 0, sizeof text);
        int n = std::snprintf(text, sizeof text, "%f", static_cast<double>(GetFloat()));
        // snprintf returns the length it wanted, or a negative number on failure, so the result is
        // clamped to 0 through 255 to stay inside the buffer. The longest finite float needs 47
        // characters with its sign.
        IMPTR<char> trimmed = IMOS_TrimFloat(IMPTR<char>(text, n < 0 ? 0 : (n < 256 ? n : 255)));
        return CImObj(IMPTR<char>(trimmed.m_data, trimmed.GetLength()));
    }
    default:
        return CImObj();
    }
}

CImObj CImObj::ToInt(CImObj def, int isSigned) {
    if (IsNull())
        return def;
    IMOBJTYPE t = GetType();
    // Returned whole because GetUint below would cut a pointer-sized value to 32 bits.
    if (t == IMOBJ_PARAM && !isSigned)
        return *this;
    if (IsScalarType(t))
        return isSigned ? CImObj(GetInt()) : CImObj(GetUint());
    switch (GetExtType()) {
    // Kept as the same object whatever isSigned says, since narrowing it would lose the high half.
    case IMOBJEXT_INT64:
        return *this;
    case IMOBJEXT_STR:
        return StrToInt(GetStr(), def, isSigned);
    default:
        break;
    }
    IImObj* p = HeldObject();
    return p ? p->_ToInt(def, isSigned) : def;
}

CImObj CImObj::ToSet() {
    IImObj* p = HeldObject();
    return p ? p->_ToSet() : CImObj();
}

CImObj CImObj::ConvertTo(unsigned classId) {
    if (IsScalarType(GetType()))
        return *this;
    IImObj* p = HeldObject();
    return p ? p->_ConvertTo(classId) : CImObj();
}

CImObj CImObj::MakeRef() {
    IImObj* p = HeldObject();
    if (!p)
        return CImObj();
    // A reference is not wrapped again, which suits ObjectsEqual, since it resolves just one
    // level.
    if (p->_GetExtType() == IMOBJEXT_REF)
        return *this;
    CImObj ref;
    // Passing 0 takes over the reference that comes with the new object; adding another would keep
    // it from being freed.
    ref.SetPtr(p->_MakeRefObj(), 0);
    return ref;
}

void CImObj::SetObjName(CImObj name) {
    if (IImObj* p = HeldObject())
        p->_SetObjName(name);
}

CImObj CImObj::GetObjName() {
    IImObj* p = HeldObject();
    return p ? p->_GetObjName() : CImObj();
}

CImObj CImObj::GetUserObj(CImObj key) {
    IImObj* p = HeldObject();
    return p ? p->_GetUserObj(key) : CImObj();
}

void CImObj::SetUserObj(CImObj key, CImObj value) {
    if (IImObj* p = HeldObject())
        p->_SetUserObj(key, value);
}

// ---------------------------------------------------------------------------------------------
// Typed handles

void CImObTBase::Clear() {
    // The cached pointer is dropped before the release, because the object it was obtained from
    // may be destroyed there.
    m_cache = nullptr;
    CImObj::Clear();
}

void CImObTBase::DetachTo(CImObj& dst) {
    // Once the content has moved to dst this handle no longer keeps the object alive, so the
    // cached pointer must not survive the transfer.
    m_cache = nullptr;
    CImObj::DetachTo(dst);
}
