// The object model core: the object interface IImObj, the value handle CImObj, the extension
// base CImExtent, the heap implementation CImObTReleaser<T> and typed handles CImObT<T>.
//
// Ownership, everywhere in the library:
// - A CImObj argument is passed by value; the callee owns that copy and releases it.
// - A CImObj result is a new handle owned by the caller.
// - Raw interface pointers (from _Query, GetInterface, operator IImObj*) are borrowed.
//
// A handle of type IMOBJ_OBJ with a non-null pointer owns exactly one reference. It never holds
// the null object (whose _GetType is 0). Heap objects are destroyed only by their last Release.
//
// Every interface has neutral default bodies, and a static prototype of each interface answers
// for typed handles that hold no suitable object, so calls through a handle need no prior test.
#pragma once

#include "imobj/imdefs.h"
#include "imos/imos_mem.h"
#include "imstructs.h"

#include <atomic>
#include <new>
#include <string>
#include <type_traits>

// The type tag of a value handle: null, the four inline scalars, or an object.
enum IMOBJTYPE : int32_t {
    IMOBJ_NULL = 0,
    IMOBJ_INT = 1,
    IMOBJ_UINT = 2,
    IMOBJ_FLOAT = 3,
    IMOBJ_PARAM = 4,
    IMOBJ_OBJ = 5,
};

// The kind of a heap object, as its _GetExtType answers.
enum IMOBJEXT : int32_t {
    IMOBJEXT_NONE = 0,
    IMOBJEXT_LIST = 1,
    IMOBJEXT_BUF = 2,
    IMOBJEXT_SET = 3,
    IMOBJEXT_STR = 4,
    IMOBJEXT_UNICODE = 5,
    IMOBJEXT_IMAP = 6,
    IMOBJEXT_SMAP = 7,
    IMOBJEXT_INT64 = 8,
    IMOBJEXT_REF = 9,
    IMOBJEXT_DOUBLE = 10,     // imobj/imdouble_i.h
    IMOBJEXT_BOOL = 11,       // imobj/imbool_i.h
    IMOBJEXT_NULLVALUE = 12,  // imobj/imbool_i.h
    IMOBJEXT_DICT = 13,       // imobj/imdict_i.h
};

class CImObj;
class CImObjAttr;
class IImObj;
class IImFetch;
struct CImObjPrintArg;

// ---------------------------------------------------------------------------------------------
// Global object lock, counters and class ids

// Enter and leave the process-wide recursive object lock. It guards the class-id registry and
// first-use set-up of prototypes; callers that share a container between threads bracket their
// use with it.
IMOBJ_API void ImObj_Lock();
// Leaves the lock entered by ImObj_Lock.
IMOBJ_API void ImObj_Unlock();

// Interlocked increment / decrement of a caller's counter; the new value. No lock is taken.
IMOBJ_API long ImObj_LockIncCount(long* counter);
// As ImObj_LockIncCount, decrementing.
IMOBJ_API long ImObj_LockDecCount(long* counter);

// Fills *id with the process-local number of a class-id string ("Name@OBJLIB"). Ids are dense
// from 1000 in the order strings are first asked for. Call only while *id is 0. When a new
// string cannot be stored (memory ran out), *id stays 0, with a report, and a later call may
// fill it; a ClassId() that reads 0 is asked again on its next use.
IMOBJ_API void ImObj_GenericClassId(const char* classIdString, unsigned* id);

// Registration pieces of a class or interface X: its id (cached on first use; read without the
// lock, filled under it) and bare name.
#define IMOBJ_CLASS_ID(X, NS)                                   \
    static unsigned ClassId() {                                 \
        static unsigned s_id = 0;                               \
        unsigned id = __atomic_load_n(&s_id, __ATOMIC_ACQUIRE); \
        if (id == 0) {                                          \
            ImObj_GenericClassId(#X "@" NS, &s_id);             \
            id = __atomic_load_n(&s_id, __ATOMIC_ACQUIRE);      \
        }                                                       \
        return id;                                              \
    }                                                           \
    static const char* ClassName() { return #X; }

// The query step of class X over its base: X's own id gives X's view of the object.
#define IMOBJ_QUERY_STEP(X, Base)         \
    void* _Query(unsigned id) override {  \
        if (id == X::ClassId())           \
            return static_cast<X*>(this); \
        return Base::_Query(id);          \
    }

// Both pieces plus the class answers for the most derived class: id, name and query step.
#define IMOBJ_DECLARE_CLASS(X, Base, NS)                           \
    IMOBJ_CLASS_ID(X, NS)                                          \
    IMOBJ_QUERY_STEP(X, Base)                                      \
    unsigned _GetExtentClassId() override { return X::ClassId(); } \
    const char* _GetExtentClassName() override { return X::ClassName(); }

// The namespace words of class-id strings.
#define IMOBJ_NS_OBJLIB "OBJLIB"
// The namespace word of core-function class ids.
#define IMOBJ_NS_IMCORE "IMCORE"

// ---------------------------------------------------------------------------------------------
// Outer reference counter supplied by a host: while active it decides the object's lifetime.

class IMOBJ_API IImOutterRefCount {
public:
    // Counts one more holder; the new count.
    virtual long AddRef() = 0;
    // Counts one holder less; the count left.
    virtual long Release() = 0;
    // The number of holders the outer counter keeps.
    virtual long GetRefCount() = 0;
    // Non-zero while the outer counter decides the object's lifetime.
    virtual int IsActive() = 0;

protected:
    ~IImOutterRefCount() = default;
};

// ---------------------------------------------------------------------------------------------
// The value handle

// A tagged cell: a 32-bit scalar or pointer-sized parameter inline, or one counted reference.
// Its operations are virtual so that typed handles can refuse values (CheckAccept,
// NeedCheckAccept) and keep their interface cache in step (Clear, DetachTo).
class IMOBJ_API CImObj {
public:
    // The cell's value; the member that counts is the one m_type names.
    union Value {
        // IMOBJ_INT: a signed 32-bit value.
        IMOBJ_INT_T i;
        // IMOBJ_UINT: an unsigned 32-bit value.
        IMOBJ_UINT_T u;
        // IMOBJ_FLOAT: a 32-bit float.
        IMOBJ_FLOAT_T f;
        // IMOBJ_PARAM: a pointer-sized parameter (also the whole cell, cleared to 0 before a
        // narrower store).
        IMOBJ_PARAM_T param;
        // IMOBJ_OBJ: the held object, one counted reference (or null).
        IImObj* obj;
    };

    CImObj() { m_value.param = 0; }
    // A copy: a scalar's value, or one more reference to src's object.
    CImObj(const CImObj& src) {
        m_value.param = 0;
        CopyFrom(src);
    }
    // Takes src's content over without touching a reference count; src is left null, as
    // Detach leaves it (a typed src also drops its interface cache).
    CImObj(CImObj&& src) noexcept {
        m_value.param = 0;
        src.DetachTo(*this);
    }
    // An IMOBJ_UINT holding v.
    CImObj(unsigned char v) { SetScalarU(v); }
    // An IMOBJ_UINT holding v.
    CImObj(unsigned short v) { SetScalarU(v); }
    // An IMOBJ_UINT holding v.
    CImObj(unsigned int v) { SetScalarU(v); }
    CImObj(unsigned long v);  // a 64-bit integer object when v does not fit 32 bits
    // An IMOBJ_INT holding v.
    CImObj(short v) { SetScalarI(v); }
    // An IMOBJ_INT holding v.
    CImObj(int v) { SetScalarI(v); }
    CImObj(long v);  // a 64-bit integer object when v does not fit 32 bits
    // An IMOBJ_INT holding 1 for true, 0 for false.
    CImObj(bool v) { SetScalarI(v ? 1 : 0); }
    // An IMOBJ_FLOAT holding v.
    CImObj(float v) {
        Value value;
        value.param = 0;
        value.f = v;
        SetScalar(IMOBJ_FLOAT, value);
    }
    CImObj(double v);  // a Double object (imobj/imdouble_i.h)
    // An IMOBJ_PARAM holding the full address p (nothing is owned).
    CImObj(void* p) {
        m_type = IMOBJ_PARAM;
        m_value.param = reinterpret_cast<IMOBJ_PARAM_T>(p);
    }
    // A 64-bit integer object holding v (made by the core library; null without one).
    CImObj(unsigned long long v);
    // A 64-bit integer object holding v (made by the core library; null without one).
    CImObj(long long v);
    // A string made from text (up to its first 0 byte); "" gives the shared empty string, a null
    // pointer (or a view whose first byte is 0) a null handle.
    CImObj(const char* text);
    // A string of the view's m_len bytes, cut at a 0 byte among them; a view of length 0 gives
    // the shared empty string, a null view (or one that starts with a 0 byte) a null handle.
    CImObj(IMPTR<char> text);
    // A string of text's bytes, cut at a 0 byte among them; "" gives the shared empty string, and
    // text longer than 2^31 - 1 bytes a null handle.
    CImObj(const std::string& text);
    virtual ~CImObj() { ReleaseHeld(); }
    // The deleting destructor is the library's: a handle made with new anywhere is freed where
    // it came from.
    IMOBJ_CLASS_ALLOCATION

    CImObj& operator=(const CImObj& v) {
        SetObj(v);
        return *this;
    }
    // As SetObj, but takes v's reference over instead of sharing it: a typed handle still
    // refuses what it does not accept (and releases a refused object). v is left null.
    CImObj& operator=(CImObj&& v) noexcept {
        MoveAssign(v);
        return *this;
    }

    // --- the handle table, in slot order ---
    // Releases a held object; the handle becomes null (type 0, value 0).
    virtual void Clear();
    // 0 for scalars; the object's _IsNull for an object; 1 otherwise.
    virtual int IsNull();
    // 1 when IsNull gives 0, else 0.
    virtual int IsNotNull() { return IsNull() == 0; }
    // The object's _SetNull / _Uninit / _UninitSubObj; the handle keeps its reference.
    virtual void SetNull();
    // Uninitialises the held object for every holder (it reads as null afterwards); the handle
    // keeps its reference. Nothing without an object.
    virtual void Uninit();
    // The object's _UninitSubObj (containers uninitialise their elements); nothing without an
    // object.
    virtual void UninitSubObj();
    // The object's user attribute under key; null for a scalar or null handle.
    virtual CImObj GetUserObj(CImObj key);
    // Stores value as the object's user attribute under key (a null value removes it); nothing for
    // a scalar or null handle.
    virtual void SetUserObj(CImObj key, CImObj value);
    // The object's _Process, or -1 without an object.
    virtual int Process();
    // Whether this handle takes object p; a plain handle takes every object.
    virtual int CheckAccept(IImObj* p);
    // Non-zero for typed handles: they refuse scalars.
    virtual int NeedCheckAccept();
    // Stores p when it is a live heap object that CheckAccept takes. addRef 0 adopts a reference
    // the caller owns (released when refused), addRef 1 shares it.
    virtual void SetPtr(IImObj* p, int addRef);
    // Assignment: the new value is taken before the old one is released.
    virtual void SetObj(const CImObj& src);
    // Identity: equal type tags and equal scalars, the same object (a reference resolved once), or
    // two strings with equal text; 1 or 0.
    virtual int IsEqual(CImObj o);
    // Content equality: as IsEqual for scalars and nulls; for two objects the object's
    // _IsDataEqual.
    virtual int IsDataEqual(CImObj o);
    // Moves the content into dst (through dst's SetPtr); this handle ends null.
    virtual void DetachTo(CImObj& dst);
    // The type tag.
    virtual IMOBJTYPE GetType() { return m_type; }
    // The held object's kind; IMOBJEXT_NONE for a scalar or null handle.
    virtual IMOBJEXT GetExtType();
    // A copy: a scalar copied, an object's _CopyObj(deep) (deep non-zero copies the elements too);
    // null for a null handle or when memory runs out.
    virtual CImObj Copy(int deep);
    // A deep copy that keeps sharing and cycles: objects already moved in this run (listed in memo,
    // an integer-keyed map made on first use) come back as their copy. A scalar is copied; null for
    // null.
    virtual CImObj Move(CImObj& memo);
    // A new object of the held object's class built from args; for a scalar an IMOBJ_INT holding
    // its type tag; null for a null handle.
    virtual CImObj NewOtherObj(IImFetch& args);
    // The object's _Call(id, args); for a scalar an IMOBJ_INT holding its type tag; null for null.
    virtual CImObj Call(unsigned id, IImFetch& args);
    // 1 when GetInt is not 0, else 0.
    virtual int GetBool() { return GetInt() != 0 ? 1 : 0; }
    // SetInt(1) when b is not 0, else SetInt(0).
    virtual void SetBool(int b) { SetInt(b != 0 ? 1 : 0); }
    // The value read as a signed 32-bit number (a float truncated toward zero); 0 for anything that
    // is not a number. The two 32-bit integer tags are read inline, so that a call on a plain
    // handle (a returned element) needs no call into the library; OtherInt reads the rest.
    virtual int GetInt() { return HoldsInt32() ? m_value.i : OtherInt(); }
    // The handle becomes an IMOBJ_INT holding v; what it held is released first.
    virtual void SetInt(int v);
    // The value read as an unsigned 32-bit number; 0 for anything that is not a number. Inline for
    // the two 32-bit integer tags, as GetInt; OtherUint reads the rest.
    virtual unsigned GetUint() { return HoldsInt32() ? m_value.u : OtherUint(); }
    // The handle becomes an IMOBJ_UINT holding v; what it held is released first.
    virtual void SetUint(unsigned v);
    // The same reading as GetULong: a parameter's full value.
    virtual uintptr_t GetParam() { return GetULong(); }
    // The handle becomes an IMOBJ_PARAM holding v; what it held is released first.
    virtual void SetParam(uintptr_t v);
    // The value read as a float; 0 for anything that is not a number. Inline for IMOBJ_FLOAT;
    // OtherFloat reads the rest.
    virtual float GetFloat() { return m_type == IMOBJ_FLOAT ? m_value.f : OtherFloat(); }
    // The handle becomes an IMOBJ_FLOAT holding v; what it held is released first.
    virtual void SetFloat(float v);
    // Changes a held 64-bit integer object in place (every holder sees it); otherwise stores a new
    // one.
    virtual void SetUint64(unsigned long long v);
    // The value read as an unsigned 64-bit number (32-bit scalars extended, a float truncated); 0
    // for anything that is not a number.
    virtual unsigned long long GetUint64();
    // As SetUint64, with a signed value.
    virtual void SetInt64(long long v);
    // GetUint64 read as signed.
    virtual long long GetInt64() { return static_cast<long long>(GetUint64()); }
    // The handle becomes an IMOBJ_UINT when v fits 32 bits, a 64-bit integer object otherwise.
    virtual void SetULong(unsigned long v);
    // The full value of a parameter; the 32-bit unsigned reading of anything else.
    virtual uintptr_t GetULong();
    // The handle becomes an IMOBJ_INT when v fits 32 bits, a 64-bit integer object otherwise.
    virtual void SetLong(long v);
    // The same reading as GetInt.
    virtual long GetLong() { return GetInt(); }
    // The text of a held string; "" (length 0) for anything else. The view lives as long as the
    // string does.
    virtual IMPTR<char> GetStr();
    // 1 unless the handle holds a non-empty string.
    virtual int IsEmptyStr();
    // The length in bytes of a held string; 0 for anything else.
    virtual int GetStrLen();
    // The value as text: a scalar formatted ("%d", "%u", a trimmed "%f"), an object's _ToStr; null
    // for a null handle or a null object.
    virtual CImObj ToStr();
    // The value as an integer handle (IMOBJ_INT when isSigned, else IMOBJ_UINT; a string is parsed,
    // a 64-bit integer object comes back itself); a copy of def when it has no integer reading.
    virtual CImObj ToInt(CImObj def, int isSigned);
    // The object's _ToSet (a list gives a set of its elements); null for a scalar or null handle.
    virtual CImObj ToSet();
    // A weak reference object standing for the held object (a reference gives itself); null for a
    // scalar, a null handle or an object that cannot be referred to.
    virtual CImObj MakeRef();
    // The object's _SetObjName; nothing for a scalar or null handle.
    virtual void SetObjName(CImObj name);
    // The object's _GetObjName; null for a scalar or null handle.
    virtual CImObj GetObjName();
    // 1 for IMOBJ_INT, IMOBJ_UINT and 64-bit integer objects.
    virtual int IsIntType();
    // Forgets a held pointer without releasing it (the caller took the reference over earlier).
    virtual void Detach();
    // The object's _ConvertTo(classId) (by default the object itself); a copy of a scalar; null for
    // null.
    virtual CImObj ConvertTo(unsigned classId);

    // --- const readers ---
    // Non-virtual readers that a const handle (a borrowed slot of a set, array or list) answers
    // without a call through the handle's table and without a copy. Scalars are read inline;
    // each answer equals that of the virtual reader of the same name without "Read" (GetType,
    // GetExtType, IsNull, GetInt, ...), for objects too, where the held object is asked.

    // The type tag, as GetType.
    IMOBJTYPE ReadType() const { return m_type; }
    // The held object, borrowed (valid while this handle holds it); null for a scalar or null
    // handle (not the null object that GetSafeObj gives).
    IImObj* ReadObj() const { return HeldObject(); }
    // The held object's kind, as GetExtType; IMOBJEXT_NONE for a scalar or null handle.
    IMOBJEXT ReadExtType() const {
        return HoldsObject() ? Unconst().CImObj::GetExtType() : IMOBJEXT_NONE;
    }
    // As IsNull: 0 for a scalar, the object's _IsNull for an object, 1 otherwise.
    int ReadIsNull() const { return HoldsInt32() ? 0 : Unconst().CImObj::IsNull(); }
    // As GetInt: the value read as a signed 32-bit number.
    int ReadInt() const {
        return HoldsInt32() ? m_value.i : Unconst().OtherInt();  // the same 32 bits, read signed
    }
    // As GetUint: the value read as an unsigned 32-bit number.
    unsigned ReadUint() const { return HoldsInt32() ? m_value.u : Unconst().OtherUint(); }
    // As GetULong (and GetParam): a parameter's full value, else the 32-bit unsigned reading.
    uintptr_t ReadULong() const {
        return m_type == IMOBJ_PARAM ? m_value.param : static_cast<uintptr_t>(ReadUint());
    }
    // As GetFloat: the value read as a float.
    float ReadFloat() const {
        return m_type == IMOBJ_FLOAT ? m_value.f : Unconst().OtherFloat();
    }
    // As GetUint64: the value read as an unsigned 64-bit number.
    unsigned long long ReadUint64() const {
        if (m_type == IMOBJ_UINT)
            return m_value.u;
        return Unconst().CImObj::GetUint64();
    }
    // As GetInt64: GetUint64 read as signed.
    long long ReadInt64() const {
        if (m_type == IMOBJ_INT)
            return m_value.i;
        return static_cast<long long>(ReadUint64());
    }
    // As GetDouble: the value read as a double.
    double ReadDouble() const { return Unconst().GetDouble(); }
    // As GetBool: 1 when ReadInt is not 0, else 0.
    int ReadBool() const { return ReadInt() != 0 ? 1 : 0; }

    // --- non-virtual helpers ---
    // The value as a double: the 32-bit scalars and parameters converted, a Double's value, a
    // 64-bit integer read signed, a Boolean as 1 or 0; 0 for anything else.
    double GetDouble();
    // The held object, or the null object; borrowed.
    operator IImObj*() const { return GetSafeObj(); }
    // The held object, or the null object when the handle holds none; borrowed.
    IImObj* GetSafeObj() const;
    // Clear, then the given scalar type with value 0; any other type leaves the handle null.
    void NewData(IMOBJTYPE t);
    // Clear, then SetInt(v).
    void NewInt(int v) {
        Clear();
        SetInt(v);
    }
    // Clear, then SetUint(v).
    void NewUint(unsigned v) {
        Clear();
        SetUint(v);
    }
    // Clear, then SetLong(v).
    void NewLong(long v) {
        Clear();
        SetLong(v);
    }
    // Clear, then SetULong(v).
    void NewULong(unsigned long v) {
        Clear();
        SetULong(v);
    }
    // Clear, then SetFloat(v).
    void NewFloat(float v) {
        Clear();
        SetFloat(v);
    }
    // Clear, then SetParam(v).
    void NewParam(uintptr_t v) {
        Clear();
        SetParam(v);
    }

    // 1 when the held object is a string, else 0.
    int IsStrType() { return GetExtType() == IMOBJEXT_STR; }
    // 1 when the held object is a list, else 0.
    int IsListType() { return GetExtType() == IMOBJEXT_LIST; }
    // 1 when the held object is a set or an array, else 0.
    int IsSetType() { return GetExtType() == IMOBJEXT_SET; }
    // 1 when the held object is a byte buffer, else 0.
    int IsBufType() { return GetExtType() == IMOBJEXT_BUF; }
    // 1 when the held object is an integer-keyed map, else 0.
    int IsIMapType() { return GetExtType() == IMOBJEXT_IMAP; }
    // 1 when the held object is a string-keyed map, else 0.
    int IsSMapType() { return GetExtType() == IMOBJEXT_SMAP; }
    // 1 when the held object is a reference object, else 0.
    int IsRefType() { return GetExtType() == IMOBJEXT_REF; }
    // The held object's class id; 0 for a scalar or null handle.
    unsigned GetExtentClassId();
    // The held object's bare class name; "" for a scalar or null handle.
    const char* GetExtentClassName();
    // The held object's reference count; 1 for a scalar or null handle.
    unsigned long GetRefCount();
    // The held object's id (its address); 0 for a scalar or null handle.
    uintptr_t GetObjId();

    // Moves the content into dst, a plain null handle, with a held reference and without a count
    // change; this handle ends null (type 0, value 0). For plain handles: dst's refusal checks
    // are not asked, and a typed source would keep its interface cache. The tag and the value
    // are copied one by one, each read as it was written, so a handle built just before (a
    // by-value argument) is read straight from its stores.
    void RelocateTo(CImObj& dst) {
        dst.m_type = m_type;
        dst.m_value = m_value;
        m_type = IMOBJ_NULL;
        m_value.param = 0;
    }

    // A handle that takes over the caller's reference to p, as SetPtr(p, 0) on a new handle.
    static CImObj Adopt(IImObj* p);

    // 1 when value holds an object that answers the class or interface id, else 0.
    static int IsExtentClass(CImObj value, unsigned id);
    // 1 when p is not null and answers the class or interface id, else 0.
    static int IsExtentClass(IImObj* p, unsigned id);

    // Attributes: an object's _AttrGet / _AttrSet / _AttrCount. A scalar or null handle is a
    // one-element sequence whose element 0 is itself; it has no attributes to set.
    CImObj AttrGet(CImObj key);
    // The object's _AttrSet(key, value); nothing for a scalar or null handle.
    void AttrSet(CImObj key, CImObj value);
    // The object's _AttrCount (never below 0); 0 for a scalar or null handle.
    int AttrCount();
    // A proxy that reads with AttrGet and assigns with AttrSet on a copy of this handle.
    CImObjAttr operator[](CImObj key);
    // A proxy on attribute i (an IMOBJ_INT key).
    CImObjAttr operator[](int i);
    // A proxy on attribute u (an IMOBJ_UINT key).
    CImObjAttr operator[](unsigned int u);
    // A proxy on attribute u (a key made as CImObj(unsigned long) makes it).
    CImObjAttr operator[](unsigned long u);
    // A proxy on the attribute named s (a string key).
    CImObjAttr operator[](const char* s);

    // IsEqual(o).
    int operator==(CImObj o) { return IsEqual(o); }
    // 1 - IsEqual(o).
    int operator!=(CImObj o) { return 1 - IsEqual(o); }

    // GetInt().
    operator int() { return GetInt(); }
    // GetInt(), truncated to 16 bits.
    operator short() { return static_cast<short>(GetInt()); }
    // GetUint(), truncated to 8 bits.
    operator unsigned char() { return static_cast<unsigned char>(GetUint()); }
    // GetUint(), truncated to 16 bits.
    operator unsigned short() { return static_cast<unsigned short>(GetUint()); }
    // GetUint().
    operator unsigned int() { return GetUint(); }
    // GetULong().
    operator unsigned long() { return GetULong(); }
    // GetLong().
    operator long() { return GetLong(); }
    // GetInt64().
    operator long long() { return GetInt64(); }
    // GetUint64().
    operator unsigned long long() { return GetUint64(); }
    // GetFloat().
    operator float() { return GetFloat(); }
    // True exactly when GetBool gives 1.
    operator bool() { return GetBool() == 1; }
    // GetStr().
    operator IMPTR<char>() { return GetStr(); }
    // The text pointer of GetStr (never null; "" for anything but a string).
    operator const char*() { return GetStr().m_data; }

protected:
    // Null with nothing to release or forget (a typed handle caches nothing then either).
    bool IsBlank() const { return m_type == IMOBJ_NULL && m_value.param == 0; }
    // Holds an object pointer: used where the handle's state must be read without dispatch.
    bool HoldsObject() const { return m_type == IMOBJ_OBJ && m_value.obj != nullptr; }
    // The held object pointer, or null; borrowed.
    IImObj* HeldObject() const { return HoldsObject() ? m_value.obj : nullptr; }
    // Holds an IMOBJ_INT or IMOBJ_UINT: the 32-bit value that the inline readers answer.
    bool HoldsInt32() const { return m_type == IMOBJ_INT || m_type == IMOBJ_UINT; }
    // The reading of GetInt for every tag but the two 32-bit integer ones (which it reads too).
    int OtherInt();
    // The reading of GetUint for every tag but the two 32-bit integer ones (which it reads too).
    unsigned OtherUint();
    // The reading of GetFloat for every tag but IMOBJ_FLOAT (which it reads too).
    float OtherFloat();
    // This handle for the const readers' calls of the base readers (qualified, so never through
    // the table), which read the handle and change nothing.
    CImObj& Unconst() const { return const_cast<CImObj&>(*this); }
    // Copy of a handle into this null handle, without the virtual refusal checks: a copy of a
    // plain handle accepts everything the source holds.
    inline void CopyFrom(const CImObj& src);
    // Releases the held object without dispatch; leaves the handle null.
    inline void ReleaseHeld();
    // Moves the raw content out into dst (dst must be a plain, null handle).
    void TakeRaw(CImObj& dst);
    // Stores src's content as an assignment would, taking src's reference over instead of
    // sharing it (a refused object is released); src ends null.
    void AdoptFrom(CImObj& src);
    // Move assignment: src's content (taken out through its DetachTo) stored with AdoptFrom.
    void MoveAssign(CImObj& src);
    // Makes the handle a scalar of type t holding v; for a null handle only (nothing is
    // released). The value is built whole and stored at once: a reader that loads the whole
    // cell right after (an element stored by value) is then served from one store.
    void SetScalar(IMOBJTYPE t, Value v) {
        m_type = t;
        m_value = v;
    }
    // Makes the handle an IMOBJ_INT holding v; for a null handle only (nothing is released).
    void SetScalarI(IMOBJ_INT_T v) {
        Value value;
        value.param = 0;
        value.i = v;
        SetScalar(IMOBJ_INT, value);
    }
    // Makes the handle an IMOBJ_UINT holding v; for a null handle only (nothing is released).
    void SetScalarU(IMOBJ_UINT_T v) {
        Value value;
        value.param = 0;
        value.u = v;
        SetScalar(IMOBJ_UINT, value);
    }
    // Stores a scalar of type t (1-4), releasing what was held. Refused by typed handles.
    void StoreScalar(IMOBJTYPE t, Value v);

    // The type tag.
    IMOBJTYPE m_type = IMOBJ_NULL;
    // The value; an object pointer here owns one reference.
    Value m_value;
};

// ---------------------------------------------------------------------------------------------
// Attribute proxy

// The result of CImObj::operator[]: it keeps a copy of the indexed handle (sharing its object)
// and the key. Every read fetches the attribute afresh (owner.AttrGet(key)); every assignment
// is owner.AttrSet(key, value). Comparisons use IsEqual, so the type tag takes part:
// v[i] == 5 holds only for an IMOBJ_INT 5, v[i] == 5u only for an IMOBJ_UINT 5.
//
// Subscripts chain: doc["a"]["b"] is a proxy whose owner is the value of doc["a"] (read when the
// second subscript is taken) and whose key is "b", so reads and writes reach the nested object
// with the rules of one level. An assignment to a proxy whose owner holds no object (a missing
// intermediate, doc["none"]["b"] = v, or a scalar) stores nothing and is reported to the log
// module (category "misuse").
class IMOBJ_API CImObjAttr {
public:
    CImObjAttr() = default;
    // A proxy on owner's attribute key; shares owner's object.
    CImObjAttr(const CImObj& owner, const CImObj& key) : m_owner(owner), m_key(key) {}
    // A proxy on the same owner and key.
    CImObjAttr(const CImObjAttr& other) = default;

    // The attribute's current value: owner.AttrGet(key), a new handle.
    CImObj GetValue() { return m_owner.AttrGet(m_key); }
    // GetValue().
    operator CImObj() { return GetValue(); }

    // The value's IsNull.
    int IsNull() { return GetValue().IsNull(); }
    // The value's IsNotNull.
    int IsNotNull() { return GetValue().IsNotNull(); }
    // The value's IsEmptyStr.
    int IsEmptyStr() { return GetValue().IsEmptyStr(); }
    // The value's GetBool.
    int GetBool() { return GetValue().GetBool(); }
    // The value's GetInt.
    int GetInt() { return GetValue().GetInt(); }
    // The value's GetLong.
    long GetLong() { return GetValue().GetLong(); }
    // The value's GetUint.
    unsigned GetUint() { return GetValue().GetUint(); }
    // The value's GetULong.
    uintptr_t GetULong() { return GetValue().GetULong(); }
    // The value's GetParam.
    uintptr_t GetParam() { return GetValue().GetParam(); }
    // The value's GetFloat.
    float GetFloat() { return GetValue().GetFloat(); }
    // The value's GetInt64.
    long long GetInt64() { return GetValue().GetInt64(); }
    // The value's GetUint64.
    unsigned long long GetUint64() { return GetValue().GetUint64(); }
    // The view stays valid only while the owner still holds the value.
    IMPTR<char> GetStr() { return GetValue().GetStr(); }

    // GetInt().
    operator int() { return GetInt(); }
    // GetLong().
    operator long() { return GetLong(); }
    // GetUint().
    operator unsigned int() { return GetUint(); }
    // GetULong().
    operator unsigned long() { return GetULong(); }
    // GetFloat().
    operator float() { return GetFloat(); }
    // GetUint64().
    operator unsigned long long() { return GetUint64(); }
    // True exactly when GetBool gives 1.
    operator bool() { return GetBool() == 1; }
    // GetStr().
    operator IMPTR<char>() { return GetStr(); }
    // The text pointer of GetStr; valid as long as GetStr's view is.
    operator const char*() { return GetStr().m_data; }

    // The value's ToInt(def, isSigned).
    CImObj ToInt(CImObj def, int isSigned) { return GetValue().ToInt(def, isSigned); }
    // The value's ToStr.
    CImObj ToStr() { return GetValue().ToStr(); }
    // The value's Call(id, args).
    CImObj Call(unsigned id, IImFetch& args) { return GetValue().Call(id, args); }
    // The value's ConvertTo(classId).
    CImObj ConvertTo(unsigned classId) { return GetValue().ConvertTo(classId); }

    // The value's IsEqual(x).
    int IsEqual(CImObj x) { return GetValue().IsEqual(x); }
    // IsEqual(x).
    int operator==(const CImObj& x) { return IsEqual(x); }
    // IsEqual of a's value.
    int operator==(const CImObjAttr& a) { return IsEqual(const_cast<CImObjAttr&>(a).GetValue()); }
    // IsEqual(CImObj(i)): holds only for an IMOBJ_INT i.
    int operator==(int i) { return IsEqual(CImObj(i)); }
    // IsEqual(CImObj(i)).
    int operator==(long i) { return IsEqual(CImObj(i)); }
    // IsEqual(CImObj(u)): holds only for an IMOBJ_UINT u.
    int operator==(unsigned int u) { return IsEqual(CImObj(u)); }
    // IsEqual(CImObj(u)).
    int operator==(unsigned long u) { return IsEqual(CImObj(u)); }
    // IsEqual(CImObj(b)): an IMOBJ_INT 1 or 0.
    int operator==(bool b) { return IsEqual(CImObj(b)); }
    // IsEqual of a string of s: a string with the same text.
    int operator==(IMPTR<char> s) { return IsEqual(CImObj(s)); }
    // Text comparison, as for IMPTR<char> (without it a C string would pick the bool overload).
    int operator==(const char* s);
    // The numeric values, when the attribute holds an integer kind.
    int operator==(unsigned long long n);
    // 1 minus the matching operator==.
    int operator!=(const CImObj& x) { return 1 - (*this == x); }
    // 1 minus the matching operator==.
    int operator!=(const CImObjAttr& a) { return 1 - (*this == a); }
    // 1 minus the matching operator==.
    int operator!=(int i) { return 1 - (*this == i); }
    // 1 minus the matching operator==.
    int operator!=(long i) { return 1 - (*this == i); }
    // 1 minus the matching operator==.
    int operator!=(unsigned int u) { return 1 - (*this == u); }
    // 1 minus the matching operator==.
    int operator!=(unsigned long u) { return 1 - (*this == u); }
    // 1 minus the matching operator==.
    int operator!=(bool b) { return 1 - (*this == b); }
    // 1 minus the matching operator==.
    int operator!=(IMPTR<char> s) { return 1 - (*this == s); }
    // 1 minus the matching operator==.
    int operator!=(const char* s) { return 1 - (*this == s); }
    // 1 minus the matching operator==.
    int operator!=(unsigned long long n) { return 1 - (*this == n); }

    // Stores x as the attribute (owner.AttrSet(key, x)); reported when the owner holds no object.
    CImObjAttr& operator=(const CImObj& x) {
        Assign(x);
        return *this;
    }
    // Stores a's current value as this attribute (as operator=(const CImObj&)).
    CImObjAttr& operator=(const CImObjAttr& a) {
        Assign(const_cast<CImObjAttr&>(a).GetValue());
        return *this;
    }

    // A proxy on this attribute's value with the given key (the same key forms as CImObj's).
    CImObjAttr operator[](CImObj key);
    // A proxy on attribute i of this attribute's value.
    CImObjAttr operator[](int i);
    // A proxy on attribute u of this attribute's value.
    CImObjAttr operator[](unsigned int u);
    // A proxy on attribute u of this attribute's value.
    CImObjAttr operator[](unsigned long u);
    // A proxy on the attribute named s of this attribute's value.
    CImObjAttr operator[](const char* s);

private:
    // owner.AttrSet(key, value), or a report when the owner holds no object.
    void Assign(CImObj value);

    CImObj m_owner;
    CImObj m_key;
};

// ---------------------------------------------------------------------------------------------
// Argument source

// A sequential source of call arguments. The defaults form the null source: no arguments.
class IMOBJ_API IImFetch {
public:
    // The next argument; hint is the caller's (0, or 3 for a first argument tested for a set).
    virtual CImObj Fetch(int hint);
    // 1 when no argument is left (the null source: always).
    virtual int IsEnd() { return 1; }
    // Passes over the next argument without fetching it.
    virtual void Skip() {}
    // A token for the current position, and the return to it (1 on success).
    virtual CImObj GetPos();
    // Returns to the position a GetPos token names; 1 on success, 0 otherwise (the null source: 0).
    virtual int SetPos(CImObj token);
};

// The null argument source (no arguments). Static, borrowed.
IMOBJ_API IImFetch& ImObj_GetNulFetch();

// ---------------------------------------------------------------------------------------------
// The object interface

// Holds no data, only its table. A bare IImObj is the null object: it counts nothing, reports
// _IsNull = 1 and answers every question with 0 or a null handle. It has no virtual destructor:
// heap objects are destroyed by their own Release (see CImObTReleaser).
class IMOBJ_API IImObj {
public:
    // Counts one more holder; the new count (the null object counts nothing: 1).
    virtual unsigned long AddRef() { return 1; }
    // Counts one holder less and destroys the object with its last one; the count left (the null
    // object frees nothing: 1).
    virtual unsigned long Release() { return 1; }
    // The number of holders (1 for objects that are not counted).
    virtual unsigned long GetRefCount() { return 1; }
    // The type tag of a handle holding the object: IMOBJ_OBJ for heap objects, IMOBJ_NULL here.
    virtual IMOBJTYPE _GetType() { return IMOBJ_NULL; }
    // The object's kind (IMOBJEXT_LIST, IMOBJEXT_STR, ...); IMOBJEXT_NONE by default.
    virtual IMOBJEXT _GetExtType() { return IMOBJEXT_NONE; }
    // The object's identity (its address for extension objects); 0 by default.
    virtual uintptr_t _GetObjId() { return 0; }
    // 1 when the object is null (uninitialised, or a bare object); 1 by default.
    virtual int _IsNull() { return 1; }
    // 1 when _IsNull gives 0, else 0.
    virtual int _IsNotNull() { return _IsNull() == 0 ? 1 : 0; }
    // For a reference object, 1 when its target is gone; 0 otherwise.
    virtual int _IsRefObjNull() { return 0; }
    // Marks the object uninitialised, so that it reads as null; nothing by default.
    virtual void _SetNull() {}
    // Releases what the object holds and leaves it null for every holder; nothing by default.
    virtual void _Uninit() {}
    // Uninitialises the objects this one contains (containers: their elements); nothing by default.
    virtual void _UninitSubObj() {}
    // The object's view as the class or interface id, or null when it has none; borrowed.
    virtual void* _Query(unsigned id) {
        (void)id;
        return nullptr;
    }
    // The id of the object's most derived class; 0 by default.
    virtual unsigned _GetExtentClassId() { return 0; }
    // The bare name of the object's most derived class; "" by default.
    virtual const char* _GetExtentClassName();
    // A new object of this class built from args; null by default.
    virtual CImObj _NewOtherObj(IImFetch& args);
    // Prints the object to the print sink out (imobj/imprint_i.h); 0 by default.
    virtual int _Print(CImObj out, CImObjPrintArg& arg);
    // Runs the object's operation id with args; null by default.
    virtual CImObj _Call(unsigned id, IImFetch& args);
    // The attribute key (an index or a name, as the class defines); null by default.
    virtual CImObj _AttrGet(CImObj key);
    // Stores value as attribute key; nothing by default.
    virtual void _AttrSet(CImObj key, CImObj value);
    // The number of attributes; 0 by default.
    virtual int _AttrCount() { return 0; }
    // The user attribute under key; null by default.
    virtual CImObj _GetUserObj(CImObj key);
    // Stores value as the user attribute under key; nothing by default.
    virtual void _SetUserObj(CImObj key, CImObj value);
    // The object's own processing step; 0 by default.
    virtual int _Process() { return 0; }
    // Writes the object's content through a buffer writer; 0 by default.
    virtual int _WriteToBuf(CImObj writer);
    // Counts one more holder, as AddRef does; the new count. 0 by default.
    virtual long __IncRefCount() { return 0; }
    // Counts one holder less without destroying the object; 0 by default.
    virtual long __DecRefCount() { return 0; }
    // Installs a host's outer reference counter (null removes it); nothing by default.
    virtual void __SetOutterRefCount(IImOutterRefCount* outer) { (void)outer; }
    // The installed outer reference counter, or null.
    virtual IImOutterRefCount* __GetOutterRefCount() { return nullptr; }
    // A describing text; null by default (no built-in class gives one).
    virtual CImObj GetDescStr();
    // A new member object of the object; null by default (no built-in class gives one).
    virtual CImObj NewMember();
    // An extra text for printing; null by default (no built-in class gives one).
    virtual CImObj _PrintExtStr();
    // A copy of the object (deep non-zero copies the elements too); null by default, and null when
    // memory runs out.
    virtual CImObj _CopyObj(int deep);
    // Default: a deep copy; the memo is not used.
    virtual CImObj _MoveObj(CImObj& memo);
    // 1 when other holds equal content, as the class defines; 0 by default.
    virtual int _IsDataEqual(CImObj other);
    // The object as text (a string); null by default.
    virtual CImObj _ToStr();
    // The object as an integer handle; a copy of def by default.
    virtual CImObj _ToInt(CImObj def, int isSigned);
    // The object's elements as a new set; null by default.
    virtual CImObj _ToSet();
    // A reference object standing for this object, with one reference owned by the caller.
    virtual IImObj* _MakeRefObj() { return nullptr; }
    // Forgets the link to the reference object ref (called by ref as it goes); nothing by default.
    virtual void _ClearRefObj(IImObj* ref) { (void)ref; }
    // No operation in this library; kept for its slot.
    virtual void _CheckRefObjExists() {}
    // No operation in this library; kept for its slot.
    virtual void _AddFakeRefObj() {}
    // Names the object; nothing by default.
    virtual void _SetObjName(CImObj name);
    // The object's name; null by default.
    virtual CImObj _GetObjName();
    // A new handle on the object itself; null by default.
    virtual CImObj _ThisObj();
    // The object converted to class classId; by default the object itself (_ThisObj) for any id.
    virtual CImObj _ConvertTo(unsigned classId);
    // A test entry point; null by default.
    virtual CImObj _RunTestCode(IImFetch& args);
    // Takes a reference only while the object is live, for code that holds a borrowed pointer
    // and must never revive an object (weak references, which call it under the global object
    // lock that keeps their pointer valid). True, with one more reference, while the count is
    // above 0 and has never reached 0; false, changing nothing, once it reached 0: the object is
    // being destroyed, waits in the deferred-release queue, or lives on only through references
    // taken during its own teardown. Objects that are not counted (the null object, prototypes,
    // the shared empty string) are always live: true.
    virtual bool TryAddRefFromNonZero() {
        AddRef();
        return true;
    }

    // The one static null object.
    static IImObj& GetNullCImObj();

protected:
    ~IImObj() = default;
};

// Every handle copy and destruction runs through these two, so they are inline.
inline void CImObj::CopyFrom(const CImObj& src) {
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

inline void CImObj::ReleaseHeld() {
    IImObj* held = HeldObject();
    m_type = IMOBJ_NULL;
    m_value.param = 0;
    if (held)
        held->Release();
}

// ---------------------------------------------------------------------------------------------
// Extension base

// The low bit that marks a deferred-release queue link held in an object's side field
// (CImExtent): objects are at least pointer-aligned, so no side record address has it.
constexpr uintptr_t ImObj_kQueueLinkTag = 1;

// The base of every built-in object class and of host extension classes. Identity: type
// IMOBJ_OBJ, object id = address. The fields that only some objects use (the link to the
// reference object standing for it, its user-attribute map, a host's outer counter) live out of
// line in one side record, made on first use and freed with the object, so that an object that
// uses none of them carries one word for all of them.
//
// Invariant: m_side is 0 (no side record), the address of the side record, or, only while a
// heap object without a side record waits in the deferred-release queue, the queue's link with
// its low bit set (ImObj_kQueueLinkTag); Side() reads the last as "no side record".
class IMOBJ_API CImExtent : public IImObj {
public:
    CImExtent() = default;
    // A copy with a copy of other's user attributes; it has no reference object of its own.
    CImExtent(const CImExtent& other);
    // Takes a copy of other's user attributes (a null destination keeps none); the destination
    // keeps its reference object.
    CImExtent& operator=(const CImExtent& other);

    // IMOBJ_OBJ.
    IMOBJTYPE _GetType() override { return IMOBJ_OBJ; }
    // The object's address.
    uintptr_t _GetObjId() override { return reinterpret_cast<uintptr_t>(this); }
    // 1: a bare extension is null; heap objects (CImObTReleaser) answer for themselves.
    int _IsNull() override { return 1; }
    // Breaks the link to the reference object and releases the user attributes.
    void _Uninit() override {
        if (__atomic_load_n(&m_side, __ATOMIC_ACQUIRE))
            UninitSide();
    }
    // Ends the query chain: secondary interfaces, then the target of a reference.
    void* _Query(unsigned id) override;
    // User attributes live in a string-keyed map made on first use; a null value removes the
    // key, and removing the last one releases the map. A null object stores and reads nothing.
    CImObj _GetUserObj(CImObj key) override;
    void _SetUserObj(CImObj key, CImObj value) override;
    // "<class name>(0x<address>)" through the string formatter; null without one.
    CImObj _ToStr() override;
    // The _ToStr text, then the lines of the members GetMembersMap lists.
    int _Print(CImObj out, CImObjPrintArg& arg) override;
    // A new handle on the object itself; null once the object is null.
    CImObj _ThisObj() override;
    // The reference object standing for this one (made on first use, then shared), with one
    // reference owned by the caller; null when none can be made. The link is set and broken
    // under the global object lock.
    IImObj* _MakeRefObj() override;
    // Forgets the link when it points to ref.
    void _ClearRefObj(IImObj* ref) override;

    // --- CImExtent's own operations, after IImObj's ---
    // A list of member descriptors for printing; null by default.
    virtual CImObj GetMembersMap();
    // Called once by the factory right after construction; 0 discards the object.
    virtual int _Init(IImFetch& args) {
        (void)args;
        return 1;
    }
    // Called on an interface prototype each time it is handed out.
    virtual void _ResetNull() {}
    // Asked by list searches whether this element matches key (flags: the search's kind); 0 by
    // default.
    virtual int _IsMatchKey(CImObj key, unsigned flags);
    // A notification slot; the library never calls it.
    virtual void _OnAddRef() {}
    // A notification slot; the library never calls it.
    virtual void _OnRelease() {}
    // A secondary interface of this object for id, or null.
    virtual void* _QueryInterface(unsigned id) {
        (void)id;
        return nullptr;
    }

    // --- non-virtual ---
    // The user-attribute map (borrowed), or null while the object has none; for walks of the
    // object graph, which must not call into the object.
    IImObj* UserAttrMap() const {
        const SideRecord* side = Side();
        return side ? side->userMap : nullptr;
    }

protected:
    // The fields only some objects use; all null in a new record.
    struct SideRecord {
        // The reference object standing for this one; not counted. Set and broken under the
        // global object lock, read with atomic loads.
        IImObj* refObj;
        // The user-attribute map; one counted reference.
        IImObj* userMap;
        // A host's outer reference counter (CImObTReleaser); borrowed.
        IImOutterRefCount* outer;
        // The deferred-release queue's link while the object waits in the queue.
        uintptr_t queueLink;
    };

    ~CImExtent() {
        if (__atomic_load_n(&m_side, __ATOMIC_ACQUIRE))
            FreeSide();
    }
    // The side record, or null while the object has none.
    SideRecord* Side() const {
        const uintptr_t side = __atomic_load_n(&m_side, __ATOMIC_ACQUIRE);
        return (side & ImObj_kQueueLinkTag) ? nullptr : reinterpret_cast<SideRecord*>(side);
    }
    // The side record, made now when the object has none; null when none can be made.
    SideRecord* MakeSide();
    // Where the deferred-release queue keeps the object's link: the side record when there is
    // one, else the side field itself, which is unused meanwhile.
    uintptr_t* QueueLinkSlot() {
        SideRecord* side = Side();
        return side ? &side->queueLink : &m_side;
    }
    // Drops the link to the reference object that stands for this object.
    void BreakRefLink();
    // Releases the user map and clears the field.
    void ClearUserMap();

private:
    // _Uninit's work for an object with a side record: BreakRefLink, then ClearUserMap.
    void UninitSide();
    // The destructor's work for an object with a side record: UninitSide, then the record goes.
    void FreeSide();

    uintptr_t m_side = 0;  // see the invariant above
};

// The base of secondary interfaces: forwards to the object that contains it.
class IMOBJ_API IImInterface {
public:
    // The containing object's _IsNull; 1 by default.
    virtual int _IsNull() { return 1; }
    // 1 when _IsNull gives 0, else 0.
    virtual int _IsNotNull() { return _IsNull() == 0 ? 1 : 0; }
    // A new handle on the containing object; null by default.
    virtual CImObj _ThisObj();

protected:
    ~IImInterface() = default;
};

// ---------------------------------------------------------------------------------------------
// Heap implementation

// Reports a failed internal check of the object model (source "imobj/_imobj").
IMOBJ_API void ImObj_ReportObjCheck(const char* condition, int line);

// Lines named by the reference-count checks and the deferred-release queue.
enum ImObjCountCheckLine : int {
    ImObj_kLineAddRefAtZero = 601,   // "m_refCount == 0": AddRef on an object whose count is 0
    ImObj_kLineReleaseAtZero = 602,  // "m_refCount <= 0": Release with no reference left
    ImObj_kLineQueueRevived = 603,   // "pQueued->m_refCount > 0": a queued object was revived
};

// The per-thread deferred-release queue behind CImObTReleaser<T>::Release; not for hosts.
//
// Tearing an object down (its _Uninit, then its destructor) releases what it holds, which may
// tear further objects down. Past ImObj_kTeardownDepth nested teardowns on one thread, the next
// object is queued instead, linked through a field of its own (CImExtent::QueueLinkSlot: the
// side record's link, or the side field itself when there is no side record), so queueing never
// allocates; the link is stored with ImObj_kQueueLinkTag set and cleared as the drain takes the
// object off the queue. The outermost teardown on the thread destroys the queue in a loop before
// it returns. So a chain of any length is released with a bounded stack, whatever the kinds of its objects.
//
// ImObj_EnterTeardown: 1 when the caller tears obj down now and calls ImObj_LeaveTeardown once
// done; 0 when obj was queued (the queue keeps the reference the caller held for the teardown,
// and draining calls obj->Release(), which enters again and tears it down).
enum : int { ImObj_kTeardownDepth = 50 };
// See above: 1 to tear obj down now, 0 when it was queued (link is obj's queue link slot).
IMOBJ_API int ImObj_EnterTeardown(IImObj* obj, uintptr_t* link);
// Ends a teardown begun when ImObj_EnterTeardown answered 1; the outermost one drains the queue.
IMOBJ_API void ImObj_LeaveTeardown();

// The layout of a heap object's count word (see CImObTReleaser<T>), the same for every class:
// the count and four state bits. The census reads a leaked object's count through it.
struct ImObjCountWord {
    // The object is uninitialised (_SetNull) and reads as null.
    static constexpr long kUninit = 1L << (sizeof(long) * 8 - 2);
    // The count reached 0 once.
    static constexpr long kGone = kUninit >> 1;
    // The teardown runs.
    static constexpr long kTearing = kGone >> 1;
    // The object waits in the deferred-release queue.
    static constexpr long kQueued = kGone >> 2;
    // The bits of the count.
    static constexpr long kCountMask = kQueued - 1;

    // The count of word.
    static long Count(long word) { return word & kCountMask; }
    // The references of handles and owners: the deferred-release queue's is not one of them.
    static long Holders(long word) { return Count(word) - ((word & kQueued) ? 1 : 0); }
};

// The census's side of heap objects (imobj/imcensus_i.h has the host's side); not for hosts.
// The state is settled once, before the first heap object is made, and never changes again:
// undecided until then, then off or on. While it is on, every heap object is allocated with a
// census record in front of it.
enum ImObjCensusState : int {
    ImObj_kCensusUndecided = 0,
    ImObj_kCensusOff = 1,
    ImObj_kCensusOn = 2,
};
// The census state (ImObjCensusState); read with relaxed loads on every heap allocation.
extern IMOBJ_API std::atomic<int> g_imObjCensusState;
// A heap object's block while the state is not off: settles an undecided state, then gives a
// block with a census record in front when the census is on, a plain class block otherwise.
IMOBJ_API void* ImObj_CensusAlloc(size_t size, size_t align) noexcept;
// Frees a block of ImObj_CensusAlloc made while the census is on, unlisting its record.
IMOBJ_API void ImObj_CensusFree(void* p, size_t align) noexcept;
// Fills the census record of the object just constructed at block (obj is its object view,
// countWord its count word) with its most derived class; nothing for an object that was not
// allocated with a record.
IMOBJ_API void ImObj_CensusRecord(void* block, IImObj* obj, const std::atomic<long>* countWord);
// Takes the object at block out of the census's view as its destruction begins, so that a walk
// never calls into an object whose destructors run; nothing for an object without a record.
IMOBJ_API void ImObj_CensusForget(void* block);

// A heap object's block: a plain class block while the census is off (one test), else
// ImObj_CensusAlloc's.
inline void* ImObj_HeapObjectNew(size_t size, size_t align) noexcept {
    if (g_imObjCensusState.load(std::memory_order_relaxed) == ImObj_kCensusOff)
        return ImObj_ClassNew(size, align);
    return ImObj_CensusAlloc(size, align);
}
// Frees a block of ImObj_HeapObjectNew made with the same align; ignores null.
inline void ImObj_HeapObjectFree(void* p, size_t align) noexcept {
    if (g_imObjCensusState.load(std::memory_order_relaxed) == ImObj_kCensusOn)
        ImObj_CensusFree(p, align);
    else
        ImObj_ClassFree(p, align);
}
// ImObj_HeapObjectNew, throwing std::bad_alloc instead of answering null.
inline void* ImObj_HeapObjectNewOrThrow(size_t size, size_t align) {
    void* p = ImObj_HeapObjectNew(size, align);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// The class-level operators of IMOBJ_CLASS_ALLOCATION for heap objects, over the census's
// blocks (ImObj_HeapObjectNew and ImObj_HeapObjectFree).
#define IMOBJ_HEAP_OBJECT_ALLOCATION \
    IMOBJ_ALLOCATION_OVER(ImObj_HeapObjectNew, ImObj_HeapObjectNewOrThrow, ImObj_HeapObjectFree)

// Answers whether class X is a leaf class: one whose own teardown (its _Uninit and destructor)
// releases no counted object but through CImExtent's side record (whose user map is an object
// of its own, torn down through the queue), so that tearing it down adds a bounded number of
// frames. A class says so with `using ImObjLeafClass = X;` (a class derived from it inherits
// the name, but it names the base, so the derived class is no leaf unless it says so too).
// CImObTReleaser tears a leaf object down at once, without the teardown depth and queue.
template <class X, class = void>
struct ImObj_IsLeafClass : std::false_type {};
// The leaf answer for a class that names a leaf class.
template <class X>
struct ImObj_IsLeafClass<X, std::void_t<typename X::ImObjLeafClass>>
    : std::is_same<typename X::ImObjLeafClass, X> {};

// The class actually allocated for every heap object of class T. After T's fields it keeps one
// word: the reference count word (a count of 1 after construction) with the state bits; an
// outer counter lives in the side record (CImExtent), and the deferred-release link in the side
// record or, without one, in the side field. Memory comes from the tracked allocator, aligned as
// T asks, and goes back there when the last Release destroys it. While the census is on, the
// block starts with a census record in front of the object, filled once the object is built.
//
// A host makes its own objects as `new CImObTReleaser<MyClass>(...)` and adopts the reference
// with SetPtr(p, 0).
//
// The count word holds the count and four state bits:
// - uninit: the object is uninitialised and reads as null; set once, never cleared.
// - gone: the count reached 0 once. From then on TryAddRefFromNonZero refuses, so a weak holder
//   never sees the object again, not even when references are taken during its teardown.
// - tearing: the teardown (_Uninit, then the destructor) runs. The teardown holds one counted
//   reference meanwhile, so releasing references taken during _Uninit never starts a second one.
// - queued: the object waits in its thread's deferred-release queue, which holds one counted
//   reference; GetRefCount reads 0.
// The last Release takes the teardown reference with a compare-and-swap from the word it left,
// never with a plain store, so a racing AddRef is not lost (it keeps the object alive instead).
// An object re-referenced during its own _Uninit survives, uninitialised, until its last holder
// releases it. Counts are limited to 2^(bits of long - 5) - 1.
//
// Debug builds (NDEBUG not defined) report an AddRef on a count of 0, and a Release with no
// reference left, through the internal-check report; every build refuses such a Release.
// Objects with an outer counter are exempt from both: the outer counter may have spent the own
// count, and the first Release that finds it at 0 destroys the object.
template <class T>
class CImObTReleaser final : public T {
public:
    template <class... Args>
    // Constructs T from args; the count starts at 1, owned by the creator.
    explicit CImObTReleaser(Args&&... args) : T(static_cast<Args&&>(args)...) {
        if (g_imObjCensusState.load(std::memory_order_relaxed) == ImObj_kCensusOn)
            ImObj_CensusRecord(this, this, &m_refCount);
    }
    CImObTReleaser(const CImObTReleaser&) = delete;
    CImObTReleaser& operator=(const CImObTReleaser&) = delete;

    IMOBJ_HEAP_OBJECT_ALLOCATION

    // One more reference (through an active outer counter when one is installed); the new count.
    unsigned long AddRef() override { return static_cast<unsigned long>(IncCount()); }
    unsigned long Release() override;
    // The number of holders (the outer counter's, while it is active).
    unsigned long GetRefCount() override {
        if (IImOutterRefCount* outer = ActiveOuter())
            return static_cast<unsigned long>(outer->GetRefCount());
        return static_cast<unsigned long>(Holders(m_refCount.load(std::memory_order_relaxed)));
    }
    // As AddRef.
    long __IncRefCount() override { return IncCount(); }
    // One reference less without destroying the object; the count left.
    long __DecRefCount() override { return DecCount(); }
    // Installs outer (borrowed; null removes it) in the side record; nothing is installed when
    // no side record can be made.
    void __SetOutterRefCount(IImOutterRefCount* outer) override {
        if (typename T::SideRecord* side = outer ? this->MakeSide() : this->Side())
            side->outer = outer;
    }
    // The installed outer counter, or null.
    IImOutterRefCount* __GetOutterRefCount() override { return Outer(); }
    // 1 once the object is uninitialised, or for a reference whose target is gone.
    int _IsNull() override { return IsUninit() || T::_IsRefObjNull() ? 1 : 0; }
    // Marks the object uninitialised.
    void _SetNull() override { m_refCount.fetch_or(kUninit, std::memory_order_relaxed); }
    // T's _Uninit, once; the object reads as null afterwards.
    void _Uninit() override {
        if (IsUninit())
            return;
        T::_Uninit();
        _SetNull();
    }
    // A new heap object of class T initialised from args; null when it cannot be made.
    CImObj _NewOtherObj(IImFetch& args) override;
    bool TryAddRefFromNonZero() override;

private:
    static constexpr long kUninit = ImObjCountWord::kUninit;
    static constexpr long kGone = ImObjCountWord::kGone;
    static constexpr long kTearing = ImObjCountWord::kTearing;
    static constexpr long kQueued = ImObjCountWord::kQueued;
    // The word of the teardown reference, uninit bit aside.
    static constexpr long kTeardownWord = kGone | kTearing | 1;

    static long Count(long word) { return word & ImObjCountWord::kCountMask; }
    static long Holders(long word) { return ImObjCountWord::Holders(word); }

    ~CImObTReleaser() {
        if (g_imObjCensusState.load(std::memory_order_relaxed) == ImObj_kCensusOn)
            ImObj_CensusForget(this);
    }

    bool IsUninit() const { return (m_refCount.load(std::memory_order_relaxed) & kUninit) != 0; }
    IImOutterRefCount* Outer() const {
        const typename T::SideRecord* side = this->Side();
        return side ? side->outer : nullptr;
    }
    IImOutterRefCount* ActiveOuter() const {
        IImOutterRefCount* outer = Outer();
        return outer && outer->IsActive() ? outer : nullptr;
    }
    long IncCount() {
        const long before = m_refCount.fetch_add(1, std::memory_order_relaxed);
#ifndef NDEBUG
        if (Holders(before) <= 0 && !Outer())
            ImObj_ReportObjCheck("m_refCount == 0", ImObj_kLineAddRefAtZero);
#endif
        if (IImOutterRefCount* outer = ActiveOuter())
            return outer->AddRef();
        return Holders(before) + 1;
    }
    long DecCount() {
        if (IImOutterRefCount* outer = ActiveOuter()) {
            if (Count(m_refCount.load(std::memory_order_relaxed)) <= 0)
                return outer->GetRefCount();
            m_refCount.fetch_sub(1, std::memory_order_acq_rel);
            return outer->Release();
        }
        const long before = m_refCount.fetch_sub(1, std::memory_order_acq_rel);
        if (Count(before) > 0)
            return Holders(before - 1);
        m_refCount.fetch_add(1, std::memory_order_relaxed);  // never below 0
        ReportReleaseAtZero();
        return 0;
    }
    void ReportReleaseAtZero() {
#ifndef NDEBUG
        if (!Outer())
            ImObj_ReportObjCheck("m_refCount <= 0", ImObj_kLineReleaseAtZero);
#endif
    }
    unsigned long SharedRelease();
    unsigned long LastReleased(long word);
    unsigned long StartTeardown();
    unsigned long Teardown(bool entered);

    std::atomic<long> m_refCount{1};
};

// The sole holder (count 1, no state bit) of an object without an active outer counter goes
// straight to the teardown word in one exchange; a weak holder racing it either wins (and this
// falls through to the shared path) or finds the object gone.
template <class T>
unsigned long CImObTReleaser<T>::Release() {
    long word = 1;
    if (m_refCount.load(std::memory_order_relaxed) == 1 && !ActiveOuter() &&
        m_refCount.compare_exchange_strong(word, kTeardownWord, std::memory_order_acq_rel,
                                           std::memory_order_relaxed))
        return StartTeardown();
    return SharedRelease();
}

// Release past the sole-holder case: through an active outer counter, or one count less.
template <class T>
unsigned long CImObTReleaser<T>::SharedRelease() {
    if (ActiveOuter())
        return static_cast<unsigned long>(DecCount());  // the outer counter owns the lifetime
    const long before = m_refCount.fetch_sub(1, std::memory_order_acq_rel);
    const long left = Count(before) - 1;
    if (left > 0)
        return static_cast<unsigned long>(Holders(before - 1));
    if (left == 0 && !(before & kTearing))
        return LastReleased(before - 1);
    // No reference was left (during the teardown, the teardown's own one): undo and refuse.
    m_refCount.fetch_add(1, std::memory_order_relaxed);
    if (Outer() && (before & ~kUninit) == 0)
        return LastReleased(before);  // an outer counter spent the own count
    ReportReleaseAtZero();
    return 0;
}

// The count reached 0 (word is what is left): the object reads as gone from here on. The
// teardown reference is taken by a compare-and-swap from that word, so an AddRef that raced the
// last Release (a misuse: nobody holds a reference) makes it fail and keeps the object for its
// caller instead of being overwritten. A queued object trades the tearing mark for the queued one.
template <class T>
unsigned long CImObTReleaser<T>::LastReleased(long word) {
    if (!m_refCount.compare_exchange_strong(word, (word & kUninit) | kTeardownWord,
                                            std::memory_order_acquire, std::memory_order_relaxed))
        return static_cast<unsigned long>(Holders(word));
    return StartTeardown();
}

// Holding the teardown word: tears the object down now, or queues it when this thread is
// already too deep in teardowns.
template <class T>
unsigned long CImObTReleaser<T>::StartTeardown() {
    if (ImObj_IsLeafClass<T>::value)
        return Teardown(false);  // what it releases enters the teardown depth on its own
    if (!ImObj_EnterTeardown(this, this->QueueLinkSlot())) {
        m_refCount.fetch_xor(kTearing | kQueued, std::memory_order_relaxed);
        return 0;
    }
    return Teardown(true);
}

// Uninitialises the object (a no-op when that was done already), drops the teardown reference
// and the tearing mark, and destroys the object unless it was re-referenced meanwhile; the
// surviving count or 0. entered: the teardown was entered with ImObj_EnterTeardown.
//
// Nobody can take a reference to a gone object but code that ran inside _Uninit on this thread,
// so a plain load tells whether the teardown reference is the last one; the object about to be
// destroyed needs no uninit mark (its destructors never ask CImObTReleaser), so the usual path
// changes the count word no more.
template <class T>
unsigned long CImObTReleaser<T>::Teardown(bool entered) {
    if (!IsUninit())
        T::_Uninit();
    long left = 0;
    if ((m_refCount.load(std::memory_order_acquire) & ~kUninit) != kTeardownWord) {
        _SetNull();  // re-referenced: it lives on, uninitialised
        left = Count(m_refCount.fetch_sub(kTearing + 1, std::memory_order_acq_rel)) - 1;
    }
    if (left <= 0)
        delete this;
    if (entered)
        ImObj_LeaveTeardown();
    return left > 0 ? static_cast<unsigned long>(left) : 0;
}

template <class T>
bool CImObTReleaser<T>::TryAddRefFromNonZero() {
    long word = m_refCount.load(std::memory_order_relaxed);
    if (!(word & kGone) && ActiveOuter()) {
        IncCount();  // the outer counter decides the lifetime
        return true;
    }
    while (Count(word) > 0 && !(word & kGone)) {
        if (m_refCount.compare_exchange_weak(word, word + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
            return true;
    }
    return false;
}

// A new heap object of class T, initialised from args; a null handle when it cannot be made.
template <class T>
CImObj ImObj_NewObject(IImFetch& args);

template <class T>
CImObj CImObTReleaser<T>::_NewOtherObj(IImFetch& args) {
    return ImObj_NewObject<T>(args);
}

// ---------------------------------------------------------------------------------------------
// Interface prototypes and typed handles

// The static prototype of T: a default-constructed T (never counted, never freed by Release),
// made once, reset with _ResetNull at every fetch.
template <class T>
T& ImObj_Prototype() {
    static std::atomic<T*> s_proto{nullptr};
    T* proto = s_proto.load(std::memory_order_acquire);
    if (!proto) {
        ImObj_Lock();
        proto = s_proto.load(std::memory_order_relaxed);
        if (!proto) {
            static T instance;
            proto = &instance;
            s_proto.store(proto, std::memory_order_release);
        }
        ImObj_Unlock();
    }
    proto->_ResetNull();
    return *proto;
}

// A handle with a cached interface pointer; Clear and DetachTo also drop the cache.
//
// A reference object answers for its target's interfaces with pointers into the target. When
// the cache points into a reference's target, the handle holds one counted reference to that
// target beside it (m_pin), so the cached pointer stays valid as long as the handle lives, even
// when every other holder of the target lets it go. Invariant: m_pin is set only while m_cache
// is, and m_cache only while the handle holds an object.
class IMOBJ_API CImObTBase : public CImObj {
public:
    CImObTBase() = default;
    // A copy that shares other's object and its interface cache.
    CImObTBase(const CImObTBase& other)
        : CImObj(other), m_cache(other.m_cache), m_pin(other.m_pin) {
        if (m_pin)
            m_pin->AddRef();
    }
    // Takes other's content over; other is left null.
    CImObTBase(CImObTBase&& other) noexcept : CImObj(static_cast<CImObj&&>(other)) {}
    ~CImObTBase() override { DropCache(); }
    // SetObj(other).
    CImObTBase& operator=(const CImObTBase& other) {
        SetObj(other);
        return *this;
    }
    // Takes other's reference over (as CImObj's move assignment); other is left null.
    CImObTBase& operator=(CImObTBase&& other) noexcept {
        MoveAssign(other);
        return *this;
    }
    void Clear() override;
    void DetachTo(CImObj& dst) override;

protected:
    // The held object's interface for id, cached (null when it has none); a pointer into a
    // reference's target comes with the target held in m_pin. The handle holds an object.
    void* CacheInterface(unsigned id);
    // Forgets the cache; the held target, if any, is the caller's to release.
    IImObj* ForgetCache() {
        IImObj* pin = m_pin;
        m_cache = nullptr;
        m_pin = nullptr;
        return pin;
    }
    // Forgets the cache and lets a held target go.
    void DropCache() {
        if (IImObj* pin = ForgetCache())
            pin->Release();
    }

    void* m_cache = nullptr;  // borrowed; the handle's own reference, or m_pin, keeps it alive
    IImObj* m_pin = nullptr;  // one counted reference to the target m_cache points into, or null
};

// A handle that holds only objects implementing T (never a scalar). GetInterface never returns
// null: without a suitable object it gives T's prototype.
template <class T>
class CImObT : public CImObTBase {
public:
    CImObT() = default;
    // A copy sharing other's object.
    CImObT(const CImObT& other) : CImObTBase(other) {}
    // other holds a T already, so its content moves over unchecked; other is left null.
    CImObT(CImObT&& other) noexcept : CImObTBase(static_cast<CImObTBase&&>(other)) {}
    // v converted with ConvertTo(T's id); null when the result does not implement T.
    CImObT(const CImObj& v) {
        CImObj converted = const_cast<CImObj&>(v).ConvertTo(T::ClassId());
        AdoptFrom(converted);
    }
    // SetObj(other).
    CImObT& operator=(const CImObT& other) {
        SetObj(other);
        return *this;
    }
    // Takes other's reference over; other is left null.
    CImObT& operator=(CImObT&& other) noexcept {
        MoveAssign(other);
        return *this;
    }
    // v converted with ConvertTo(T's id); the handle ends null when the result does not implement
    // T.
    CImObT& operator=(const CImObj& v) {
        CImObj converted = const_cast<CImObj&>(v).ConvertTo(T::ClassId());
        AdoptFrom(converted);
        return *this;
    }

    int CheckAccept(IImObj* p) override { return p && p->_Query(T::ClassId()) ? 1 : 0; }
    int NeedCheckAccept() override { return 1; }

    // The pointer stays valid while this handle holds its object (see CImObTBase).
    T* GetInterface() {
        if (m_cache) {
            if (m_value.obj->_IsNotNull())
                return static_cast<T*>(m_cache);
            DropCache();
        }
        if (GetType() != IMOBJ_OBJ || IsNull())
            return &ImObj_Prototype<T>();
        void* q = CacheInterface(T::ClassId());
        return q ? static_cast<T*>(q) : &ImObj_Prototype<T>();
    }
    // GetInterface().
    T* operator->() { return GetInterface(); }
};

// ---------------------------------------------------------------------------------------------
// The empty object: no value of its own; can carry user attributes and be referred to.

class IMOBJ_API CImEmptyObj : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(CImEmptyObj, CImExtent, IMOBJ_NS_OBJLIB)
};

// ---------------------------------------------------------------------------------------------
// Object creation

// A new heap object of class T after its _Init with args, owning one reference; null when it
// cannot be allocated (reported) or its _Init refuses.
template <class T>
CImObTReleaser<T>* ImObj_NewRaw(IImFetch& args) {
    CImObTReleaser<T>* p = new (std::nothrow) CImObTReleaser<T>();
    if (!p) {
        ImObj_ReportObjCheck("p == NULL", 520);
        return nullptr;
    }
    if (!p->_Init(args)) {
        p->Release();
        return nullptr;
    }
    return p;
}

template <class T>
CImObj ImObj_NewObject(IImFetch& args) {
    return CImObj::Adopt(ImObj_NewRaw<T>(args));
}
