// The core library: the null core library's bodies (the defaults of IImCoreLib) and the
// registered module.
#include "imobj/imcorelib.h"

#include "imobj/imclasses.h"

// ---------------------------------------------------------------------------------------------
// The null core library: creates nothing. CImObj arguments are released by going out of scope.

IImCoreLib& IImCoreLib::GetDefault() {
    static IImCoreLib nullCoreLib;
    return nullCoreLib;
}

void IImCoreLib::RegCoreFunc(CImObj, IMCOREFUNC) {}
void IImCoreLib::SetCoreFunc(CImObj, CImObT<IImCoreFunc>) {}
int IImCoreLib::CopyCoreFunc(CImObj, CImObj) { return -1; }
CImObj IImCoreLib::CallCoreFunc(CImObj, IImFetch&) { return CImObj(); }
CImObj IImCoreLib::NewEmptyObj() { return CImObj(); }
CImObj IImCoreLib::NewInt64(unsigned long long) { return CImObj(); }
CImObj IImCoreLib::NewBuf(int, const void*) { return CImObj(); }
CImObj IImCoreLib::NewStrSet(IMList<IMPTR<char>>&) { return CImObj(); }
CImObj IImCoreLib::NewSet(int) { return CImObj(); }
CImObj IImCoreLib::NewStrList(IMList<IMPTR<char>>&) { return CImObj(); }
CImObj IImCoreLib::NewList() { return CImObj(); }
CImObj IImCoreLib::NewIMap() { return CImObj(); }
CImObj IImCoreLib::NewSMap() { return CImObj(); }
CImObj IImCoreLib::NewStrBufJoin(IMList<IMPTR<char>>&) { return CImObj(); }
CImObj IImCoreLib::NewStrBufFromStr(IMPTR<char>) { return CImObj(); }
CImObj IImCoreLib::NewStrBuf(int) { return CImObj(); }
CImObj IImCoreLib::NewStrW(const wchar_t*, int) { return CImObj(); }
CImObj IImCoreLib::ConcatToStr(CImObj) { return CImObj(); }
CImObj IImCoreLib::NewArray(IImFetch&) { return CImObj(); }
CImObj IImCoreLib::NewStrAttach(IMSTR<char>&) { return CImObj(); }
CImObj IImCoreLib::StrBufToStr(CImObj, int) { return CImObj(); }
CImObj IImCoreLib::NewMemberObj() { return CImObj(); }
IMPTR<wchar_t> IImCoreLib::GetWStr(CImObj, IMSTR<wchar_t>&) { return IMPTR<wchar_t>(); }
void IImCoreLib::SetHostData(int, int) {}
int IImCoreLib::GetHostData0() { return 0; }
int IImCoreLib::GetHostData1() { return 0; }
CImObj IImCoreLib::NewSetFromArgs(IImFetch&) { return CImObj(); }
CImObj IImCoreLib::GetEmptyStr() { return CImObj(); }
CImObj IImCoreLib::NewParamSet(CImObj) { return CImObj(); }
CImObj IImCoreLib::NewFuncObj() { return CImObj(); }

// ---------------------------------------------------------------------------------------------
// The registered core library

CImObj CImCoreLib::NewEmptyObj() { return ImObj_NewObject<CImEmptyObj>(ImObj_GetNulFetch()); }

CImObj CImCoreLib::NewInt64(unsigned long long value) {
    CImObj v = ImNew_Int64();
    if (v.GetType() == IMOBJ_OBJ)
        v.SetUint64(value);
    return v;
}

void CImCoreLib::SetHostData(int a, int b) {
    m_hostData[0] = a;
    m_hostData[1] = b;
}
