// The core library (module 3): the factory of every built-in object and the table of core
// functions called by key.
//
// Callers never hold it: each use looks module 3 up again (ImObj_CoreLib) and falls back to
// the null core library, whose operations create nothing and return null handles (-1 for
// CopyCoreFunc, {null, 0} for GetWStr, 0 for the host values). Every CImObj result is a new
// handle owned by the caller; CImObj arguments are released by the callee.
#pragma once

#include "imobj/_imobj.h"
#include "imobj/_modulemgr_i.h"
#include "imobj/imfunc_i.h"

// The core library module (see above).
class IMOBJ_API IImCoreLib : public IImModule {
public:
    enum { ModuleId = IMMODULE_CORELIB };

    // Registers the plain function fn as the core function under key (an integer or a text key).
    virtual void RegCoreFunc(CImObj key, IMCOREFUNC fn);
    // Stores func under key, replacing an earlier entry; a null func erases the key's entry.
    virtual void SetCoreFunc(CImObj key, CImObT<IImCoreFunc> func);
    // 0 when copied; -1 when key is not registered, -2 when its entry is not a core function.
    virtual int CopyCoreFunc(CImObj key, CImObj newKey);
    // Calls the core function under key with args and gives its result; null when key is not
    // registered.
    virtual CImObj CallCoreFunc(CImObj key, IImFetch& args);
    // A new empty object (CImEmptyObj).
    virtual CImObj NewEmptyObj();
    // A new 64-bit integer object holding value.
    virtual CImObj NewInt64(unsigned long long value);
    // A new byte buffer of size bytes, copied from src when src is not null; null for size <= 0 or
    // when the bytes cannot be allocated.
    virtual CImObj NewBuf(int size, const void* src);
    // A new set holding one string per piece, in list order; null for no pieces.
    virtual CImObj NewStrSet(IMList<IMPTR<char>>& pieces);
    // A new set of count null slots; null when count < 1 or the slots cannot be made.
    virtual CImObj NewSet(int count);
    // A new list holding one string per piece, in order; no pieces give an empty list.
    virtual CImObj NewStrList(IMList<IMPTR<char>>& pieces);
    // A new empty list.
    virtual CImObj NewList();
    // A new empty integer-keyed map.
    virtual CImObj NewIMap();
    // A new empty string-keyed map.
    virtual CImObj NewSMap();
    // A new string builder holding the pieces joined without a separator; null when the joined text
    // is empty.
    virtual CImObj NewStrBufJoin(IMList<IMPTR<char>>& pieces);
    // A new string builder holding a copy of text; null for empty text or when it cannot be stored.
    virtual CImObj NewStrBufFromStr(IMPTR<char> text);
    // A new string builder with room for count characters (count < 1: an empty builder); null when
    // the room cannot be allocated.
    virtual CImObj NewStrBuf(int count);
    // A new string of the len wide characters of text, converted to UTF-8; null for a null text or
    // len <= 0.
    virtual CImObj NewStrW(const wchar_t* text, int len);
    // A string of v's content: a buffer's bytes (up to the first 0 byte), or the texts of an
    // enumerable collection's elements concatenated without a separator.
    virtual CImObj ConcatToStr(CImObj v);
    // A new array whose _Init reads its parameters from params.
    virtual CImObj NewArray(IImFetch& params);
    // A new string that takes text's block over (text is left empty); null when text is empty.
    virtual CImObj NewStrAttach(IMSTR<char>& text);
    // The string builder's MakeStr(detach): a new string of its text (detach 1 moves the text out
    // and leaves the builder empty); null when builder is not a builder or is empty.
    virtual CImObj StrBufToStr(CImObj builder, int detach);
    // A new member descriptor object (CImMember).
    virtual CImObj NewMemberObj();
    // v's text as wide characters: a string converted into holder (valid while holder is), a
    // Unicode value's own characters (valid while it lives), or any other value's GetUint as one
    // character in a buffer of the calling thread (valid until that thread's next GetWStr);
    // {null, 0} for 0.
    virtual IMPTR<wchar_t> GetWStr(CImObj v, IMSTR<wchar_t>& holder);
    // Stores two values for the host; the library never reads them.
    virtual void SetHostData(int a, int b);
    // The first value stored by SetHostData; 0 before.
    virtual int GetHostData0();
    // The second value stored by SetHostData; 0 before.
    virtual int GetHostData1();
    // A new set holding the remaining arguments of args, in order; null when args is at its end.
    virtual CImObj NewSetFromArgs(IImFetch& args);
    // A handle on the one shared empty string.
    virtual CImObj GetEmptyStr();
    // A new parameter set holding a copy of value.
    virtual CImObj NewParamSet(CImObj value);
    // A new function object with no callback and a null context.
    virtual CImObj NewFuncObj();

    // The null core library: one static instance with the default bodies.
    static IImCoreLib& GetDefault();

protected:
    ~IImCoreLib() = default;
};

// Module 3, or the null core library while it is absent. Borrowed; look it up at every use.
inline IImCoreLib& ImObj_CoreLib() { return ImObj_GetModule<IImCoreLib>(); }
