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

class IMOBJ_API IImCoreLib : public IImModule {
public:
    enum { ModuleId = IMMODULE_CORELIB };

    virtual void RegCoreFunc(CImObj key, IMCOREFUNC fn);
    virtual void SetCoreFunc(CImObj key, CImObT<IImCoreFunc> func);
    // 0 when copied; -1 when key is not registered, -2 when its entry is not a core function.
    virtual int CopyCoreFunc(CImObj key, CImObj newKey);
    virtual CImObj CallCoreFunc(CImObj key, IImFetch& args);
    virtual CImObj NewEmptyObj();
    virtual CImObj NewInt64(unsigned long long value);
    virtual CImObj NewBuf(int size, const void* src);
    virtual CImObj NewStrSet(IMList<IMPTR<char>>& pieces);
    virtual CImObj NewSet(int count);
    virtual CImObj NewStrList(IMList<IMPTR<char>>& pieces);
    virtual CImObj NewList();
    virtual CImObj NewIMap();
    virtual CImObj NewSMap();
    virtual CImObj NewStrBufJoin(IMList<IMPTR<char>>& pieces);
    virtual CImObj NewStrBufFromStr(IMPTR<char> text);
    virtual CImObj NewStrBuf(int count);
    virtual CImObj NewStrW(const wchar_t* text, int len);
    virtual CImObj ConcatToStr(CImObj v);
    virtual CImObj NewArray(IImFetch& params);
    virtual CImObj NewStrAttach(IMSTR<char>& text);
    virtual CImObj StrBufToStr(CImObj builder, int detach);
    virtual CImObj NewMemberObj();
    // v's text as wide characters: a string converted into holder (valid while holder is), a
    // Unicode value's own characters (valid while it lives), or any other value's GetUint as one
    // character in a buffer of the calling thread (valid until that thread's next GetWStr);
    // {null, 0} for 0.
    virtual IMPTR<wchar_t> GetWStr(CImObj v, IMSTR<wchar_t>& holder);
    virtual void SetHostData(int a, int b);
    virtual int GetHostData0();
    virtual int GetHostData1();
    virtual CImObj NewSetFromArgs(IImFetch& args);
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
