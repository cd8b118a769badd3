// The object core: the global object lock and counters, class ids, the null object and argument
// source, and the object interface's default bodies.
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
#include <new>
#include <typeinfo>

namespace {

const char kObjSource[] = "imobj/_imobj";
const int kLineClassIdRefused = 620;  // "*id == 0": a new class-id string could not be stored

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
    ~ClassIdRegistry() {
        for (auto& entry : m_ids)
            IM_FreeMemory(const_cast<char*>(entry.first));
    }
    // The id of text, allocating the next one for a new string; 0 when it cannot be stored (the
    // registry is then unchanged, and a later request may store it).
    unsigned IdOf(const char* text) {
        auto it = m_ids.find(text);
        if (it != m_ids.end())
            return it->second;
        size_t len = std::strlen(text);
        if (len >= UINT32_MAX)
            return 0;
        char* copy =
            static_cast<char*>(IM_AllocMemory(static_cast<unsigned>(len + 1), nullptr, 0, 0));
        if (!copy)
            return 0;
        std::memcpy(copy, text, len + 1);
        try {
            m_ids.emplace(copy, m_next);
        } catch (const std::bad_alloc&) {
            IM_FreeMemory(copy);
            return 0;
        }
        return m_next++;
    }

private:
    std::map<const char*, unsigned, CStrLess> m_ids;
    unsigned m_next = 1000;
};

}  // namespace

void ImObj_GenericClassId(const char* classIdString, unsigned* id) {
    if (!id || !classIdString)
        return;
    CImAutoLock guard(ImLoad_ObjectLock(), true);
    if (__atomic_load_n(id, __ATOMIC_RELAXED) != 0)
        return;
    static ClassIdRegistry registry;
    unsigned given = registry.IdOf(classIdString);
    if (given == 0)
        ImObj_ReportObjCheck("*id == 0", kLineClassIdRefused);  // *id stays 0: asked again later
    __atomic_store_n(id, given, __ATOMIC_RELEASE);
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
