// The string builder and Unicode values.
//
// A builder is a mutable, fixed-length character buffer: Alloc and SetStr replace the whole
// content, SetAt / WriteAt / ReadAt only address the current length, and MakeStr turns the
// characters into a string (moving the block out with detach 1). The text stays
// zero-terminated. The interface defaults (a handle holding no builder) read 0 or an empty
// view and change nothing.
//
// A Unicode value exposes a wide text owned and kept alive by the deriving host class; the
// library only reads it (through the core library's GetWStr).
#pragma once

#include "imobj/_imobj.h"

class IMOBJ_API IImStrBuf : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImStrBuf, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImStrBuf, CImExtent)

    virtual void Free() {}
    // count characters, all 0; 1 on success.
    virtual int Alloc(int count) {
        (void)count;
        return 0;
    }
    virtual IMPTR<char> GetPtr() { return IMPTR<char>(); }
    virtual int GetLength() { return 0; }
    virtual char GetAt(int index) {
        (void)index;
        return 0;
    }
    // Stores c inside the text; 1 whether or not the index was inside.
    virtual int SetAt(int index, char c) {
        (void)index, (void)c;
        return 0;
    }
    // A copy of the text up to its first 0 byte; 0 (builder emptied) for empty text.
    virtual int SetStr(IMPTR<char> text) {
        (void)text;
        return 0;
    }
    virtual void WriteAt(int pos, const char* src, int count) { (void)pos, (void)src, (void)count; }
    virtual void ReadAt(int pos, IMPTR<char>& dest) { (void)pos, (void)dest; }
    virtual CImObj MakeStr(int detach) {
        (void)detach;
        return CImObj();
    }
};

class IMOBJ_API IImUnicode : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImUnicode, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImUnicode, CImExtent)

    IMOBJEXT _GetExtType() override { return IMOBJEXT_UNICODE; }

    // The text of the value: a view owned by the deriving class, or null for no text.
    const IMPTR<wchar_t>* GetText() const { return m_text; }

protected:
    const IMPTR<wchar_t>* m_text = nullptr;  // not owned
};
