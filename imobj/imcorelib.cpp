// The core library: the null core library's bodies (the defaults of IImCoreLib) and the
// registered module.
#include "imobj/imcorelib.h"

#include "imobj/imclasses.h"
#include "imobj/imbuf_i.h"
#include "imobj/imenum_i.h"
#include "imobj/imlist_i.h"
#include "imobj/imseq.h"
#include "imobj/imset_i.h"
#include "imobj/imstrbuf_i.h"
#include "imobj/imwrite_i.h"
#include "imos/imos_str.h"
#include "imos/imos_utf8.h"
#include <utility>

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
// The registered core library: the core function table

std::atomic<IImCoreLib*> CImCoreLib::s_own{nullptr};

CImCoreLib::CImCoreLib() { s_own.store(this, std::memory_order_release); }

CImCoreLib::~CImCoreLib() {
    IImCoreLib* self = this;
    s_own.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

bool CImCoreLib::StrKeyLess::operator()(const CImObT<IImStr>& a, const CImObT<IImStr>& b) const {
    return IMOS_Strcmp(const_cast<CImObT<IImStr>&>(a)->GetPtr(),
                       const_cast<CImObT<IImStr>&>(b)->GetPtr()) < 0;
}

// A string key uses the string map; every other key the unsigned map under its GetUint, so the
// int 9 and the unsigned 9 name one entry.
CImObj* CImCoreLib::Find(CImObj& key) {
    if (key.GetExtType() == IMOBJEXT_STR) {
        auto it = m_strFuncs.find(CImObT<IImStr>(key));
        return it == m_strFuncs.end() ? nullptr : &it->second;
    }
    auto it = m_uintFuncs.find(key.GetUint());
    return it == m_uintFuncs.end() ? nullptr : &it->second;
}

void CImCoreLib::RegCoreFunc(CImObj key, IMCOREFUNC fn) {
    SetCoreFunc(key, CImObT<IImCoreFunc>(ImNew_CoreFunc(fn)));
}

void CImCoreLib::SetCoreFunc(CImObj key, CImObT<IImCoreFunc> func) {
    if (func.IsNull()) {
        if (key.GetExtType() == IMOBJEXT_STR)
            m_strFuncs.erase(CImObT<IImStr>(key));
        else
            m_uintFuncs.erase(key.GetUint());
        return;
    }
    CImObj& slot = key.GetExtType() == IMOBJEXT_STR ? m_strFuncs[CImObT<IImStr>(key)]
                                                    : m_uintFuncs[key.GetUint()];
    slot = std::move(func);  // the old value, if any, is released after the new one is stored
}

int CImCoreLib::CopyCoreFunc(CImObj key, CImObj newKey) {
    CImObj* found = Find(key);
    if (!found)
        return -1;
    CImObT<IImCoreFunc> func(*found);
    if (func.IsNull())
        return -2;
    SetCoreFunc(newKey, func);
    return 0;
}

CImObj CImCoreLib::CallCoreFunc(CImObj key, IImFetch& args) {
    CImObj* found = Find(key);
    if (!found)
        return CImObj();
    CImObT<IImCoreFunc> func(*found);  // keeps the function alive while it runs
    return func->CallFunc(args);
}

// ---------------------------------------------------------------------------------------------
// The registered core library: objects

CImObj CImCoreLib::NewEmptyObj() { return ImObj_NewObject<CImEmptyObj>(ImObj_GetNulFetch()); }

CImObj CImCoreLib::NewInt64(unsigned long long value) {
    CImObj v = ImNew_Int64();
    if (v.GetType() == IMOBJ_OBJ)
        v.SetUint64(value);
    return v;
}

CImObj CImCoreLib::NewBuf(int size, const void* src) { return ImNew_Buf(size, src); }

CImObj CImCoreLib::NewIMap() { return ImNew_IMap(); }

CImObj CImCoreLib::NewSMap() { return ImNew_SMap(); }

CImObj CImCoreLib::NewMemberObj() { return ImNew_Member(); }

// ---------------------------------------------------------------------------------------------
// The registered core library: lists, sets and arrays

CImObj CImCoreLib::NewList() { return ImNew_List(); }

CImObj CImCoreLib::NewSet(int count) { return count > 0 ? ImNew_Set(count) : CImObj(); }

CImObj CImCoreLib::NewArray(IImFetch& params) { return ImNew_Array(params); }

namespace {

// Whether s, made from piece by the text path, is what the text path gives for it: a string, or
// a null handle for a piece that has no text. False when an allocation failed.
bool IsPieceString(IMPTR<char> piece, CImObj& s) {
    return s.GetType() == IMOBJ_OBJ || piece.IsEmpty() || piece.m_data[0] == 0;
}

}  // namespace

// One string per piece, in order; null when a string or a node cannot be made.
CImObj CImCoreLib::NewStrList(IMList<IMPTR<char>>& pieces) {
    CImObj list = ImObj_CoreLib().NewList();
    if (list.IsNull())
        return CImObj();
    for (auto pos = pieces.GetHeadPosition(); pos;) {
        IMPTR<char> piece = pieces.GetNext(pos);
        CImObj s(piece);
        if (!IsPieceString(piece, s) || !ImList_AppendTaken(list, s))
            return CImObj();
    }
    return list;
}

CImObj CImCoreLib::NewStrSet(IMList<IMPTR<char>>& pieces) {
    int count = pieces.GetCount();
    if (count <= 0)
        return CImObj();
    CImObT<IImSet> set(NewSet(count));
    if (set.IsNull())
        return CImObj();
    IImSet* target = set.GetInterface();
    int i = 0;
    for (auto pos = pieces.GetHeadPosition(); pos;) {
        IMPTR<char> piece = pieces.GetNext(pos);
        CImObj s(piece);
        if (!IsPieceString(piece, s))
            return CImObj();
        target->SetAt(i++, std::move(s));
    }
    return set;
}

CImObj CImCoreLib::GetEmptyStr() { return ImNew_EmptyStrHandle(); }

CImObj CImCoreLib::NewParamSet(CImObj value) { return ImNew_ParamSet(value); }

CImObj CImCoreLib::NewFuncObj() { return ImNew_FuncObj(); }

CImObj CImCoreLib::NewStrAttach(IMSTR<char>& text) { return ImNew_StrAttach(text); }

CImObj CImCoreLib::NewStrBuf(int count) { return ImNew_StrBufSized(count); }

CImObj CImCoreLib::NewStrBufFromStr(IMPTR<char> text) { return ImNew_StrBufFromText(text); }

CImObj CImCoreLib::NewStrBufJoin(IMList<IMPTR<char>>& pieces) {
    IMSTR<char> joined;
    if (IMOS_Connect(joined, pieces, IMPTR<char>(), 0) <= 0)
        return CImObj();
    return ImNew_StrBufAdopting(joined);  // a block the builder did not take is freed with joined
}

CImObj CImCoreLib::StrBufToStr(CImObj builder, int detach) {
    // The library's own builders convert to themselves: read them through a borrowed interface.
    IImObj* p = builder;
    if (p->_GetExtentClassId() == ImStrBuf_ClassId() && !p->_IsNull())
        return static_cast<IImStrBuf*>(p->_Query(IImStrBuf::ClassId()))->MakeStr(detach);
    return CImObT<IImStrBuf>(builder)->MakeStr(detach);
}

CImObj CImCoreLib::NewStrW(const wchar_t* text, int len) {
    if (!text || len <= 0)
        return CImObj();
    IMSTR<char> utf8;
    IMOS_WToUtf8(utf8, IMPTR<wchar_t>(const_cast<wchar_t*>(text), len));
    return NewStrAttach(utf8);
}

// A buffer's bytes up to the first 0 byte; otherwise the texts of an enumerable value's elements
// joined without a separator through a buffer writer of module 5 (elements whose text is empty
// or null add nothing). Anything else gets the default enumerator, which is at its end at once.
CImObj CImCoreLib::ConcatToStr(CImObj v) {
    if (v.GetType() == IMOBJ_OBJ && !v.IsNull() && v.GetExtType() == IMOBJEXT_BUF) {
        CImObT<IImBuf> buf(v);
        return CImObj(IMPTR<char>(reinterpret_cast<char*>(buf->GetData()), buf->GetSize()));
    }
    CImObT<IImBufWrite> writer(ImObj_GetModule<IImMemProc>().NewBufWrite(128));
    CImObT<IImEnum> items(CImObT<IImEnumAble>(v)->NewEnum());
    IImFetch& none = ImObj_GetNulFetch();
    while (!items->IsEnd(none)) {
        CImObj text = items->GetCurrent(none).ToStr();
        if (!text.IsEmptyStr())
            writer->Write(text.GetStr().m_data, text.GetStrLen());
        items->Next(none);
    }
    return writer->MakeStr(1);
}

IMPTR<wchar_t> CImCoreLib::GetWStr(CImObj v, IMSTR<wchar_t>& holder) {
    switch (v.GetExtType()) {
    case IMOBJEXT_STR: IMOS_Utf8ToW(holder, v.GetStr()); return holder;
    case IMOBJEXT_UNICODE: {
        const IMPTR<wchar_t>* text = CImObT<IImUnicode>(v)->GetText();
        if (!text || text->IsEmpty())
            return IMPTR<wchar_t>();
        int n = 0;
        while (n < text->m_len && text->m_data[n] != 0)
            ++n;
        return IMPTR<wchar_t>(text->m_data, n);
    }
    default: break;
    }
    // One two-character buffer per thread: each call on the same thread overwrites it, and a
    // call on another thread leaves it alone.
    static thread_local wchar_t s_charCode[2];
    unsigned c = v.GetUint();
    if (c == 0)
        return IMPTR<wchar_t>();
    s_charCode[0] = static_cast<wchar_t>(c);
    s_charCode[1] = 0;
    return IMPTR<wchar_t>(s_charCode, 1);
}

void CImCoreLib::SetHostData(int a, int b) {
    m_hostData[0] = a;
    m_hostData[1] = b;
}

CImObj CImCoreLib::NewSetFromArgs(IImFetch& args) {
    CImObj start = args.GetPos();
    if (args.IsEnd())
        return CImObj();
    int count = 0;
    do {
        args.Skip();
        ++count;
    } while (!args.IsEnd() && count < INT32_MAX);
    CImObT<IImSet> set(NewSet(count));
    args.SetPos(start);
    IImSet* target = set.GetInterface();
    for (int i = 0; i < count; ++i)
        target->SetAt(i, args.Fetch(0));
    return set;
}
