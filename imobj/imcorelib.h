// The core library module (internal). CCoreInit registers one instance as module 3.
#pragma once

#include "imobj/imcorelib_i.h"
#include "imobj/imstr_i.h"

#include <atomic>
#include <cstdint>
#include <map>

class IMOBJ_LOCAL CImCoreLib : public IImCoreLib {
public:
    // Each instance marks itself as the library's own core library while it exists.
    CImCoreLib();
    CImCoreLib(const CImCoreLib&) = delete;
    CImCoreLib& operator=(const CImCoreLib&) = delete;

    void RegCoreFunc(CImObj key, IMCOREFUNC fn) override;
    void SetCoreFunc(CImObj key, CImObT<IImCoreFunc> func) override;
    int CopyCoreFunc(CImObj key, CImObj newKey) override;
    CImObj CallCoreFunc(CImObj key, IImFetch& args) override;
    CImObj NewEmptyObj() override;
    CImObj NewInt64(unsigned long long value) override;
    CImObj NewBuf(int size, const void* src) override;
    CImObj NewStrSet(IMList<IMPTR<char>>& pieces) override;
    CImObj NewSet(int count) override;
    CImObj NewStrList(IMList<IMPTR<char>>& pieces) override;
    CImObj NewList() override;
    CImObj NewIMap() override;
    CImObj NewSMap() override;
    CImObj NewStrBufJoin(IMList<IMPTR<char>>& pieces) override;
    CImObj NewStrBufFromStr(IMPTR<char> text) override;
    CImObj NewStrBuf(int count) override;
    CImObj NewStrW(const wchar_t* text, int len) override;
    CImObj ConcatToStr(CImObj v) override;
    CImObj NewArray(IImFetch& params) override;
    CImObj NewStrAttach(IMSTR<char>& text) override;
    CImObj StrBufToStr(CImObj builder, int detach) override;
    CImObj NewMemberObj() override;
    IMPTR<wchar_t> GetWStr(CImObj v, IMSTR<wchar_t>& holder) override;
    void SetHostData(int a, int b) override;
    int GetHostData0() override { return m_hostData[0]; }
    int GetHostData1() override { return m_hostData[1]; }
    CImObj NewSetFromArgs(IImFetch& args) override;
    CImObj GetEmptyStr() override;
    CImObj NewParamSet(CImObj value) override;
    CImObj NewFuncObj() override;

    // Whether core is an instance of this class: then the library may take its own shortcuts
    // instead of calling through the table (a host's core library is always called).
    static bool IsOwn(IImCoreLib& core) { return &core == s_own.load(std::memory_order_acquire); }

protected:
    ~CImCoreLib();

private:
    // String keys compare by the bytes of their texts.
    struct StrKeyLess {
        bool operator()(const CImObT<IImStr>& a, const CImObT<IImStr>& b) const;
    };

    // The entry under key, or null when there is none.
    CImObj* Find(CImObj& key);

    // The core function table. Values are handles to core functions; node allocation failures
    // throw std::bad_alloc out of SetCoreFunc.
    std::map<uint32_t, CImObj> m_uintFuncs;
    std::map<CImObT<IImStr>, CImObj, StrKeyLess> m_strFuncs;
    int m_hostData[2] = {0, 0};  // the host's own values; the library never reads them

    static std::atomic<IImCoreLib*> s_own;
};
