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

// The string builder interface (see above).
class IMOBJ_API IImStrBuf : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImStrBuf, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImStrBuf, CImExtent)

    // Frees the characters; the length becomes 0.
    virtual void Free() {}
    // count characters, all 0; 1 on success.
    virtual int Alloc(int count) {
        (void)count;
        return 0;
    }
    // A view of the characters (valid until the builder changes); an empty view by default.
    virtual IMPTR<char> GetPtr() { return IMPTR<char>(); }
    // The number of characters; 0 by default.
    virtual int GetLength() { return 0; }
    // The character at index; 0 outside [0, length).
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
    // Copies count characters from src to pos; nothing unless [pos, pos + count) lies inside the
    // length.
    virtual void WriteAt(int pos, const char* src, int count) { (void)pos, (void)src, (void)count; }
    // Copies dest.m_len characters from pos into dest's bytes; zero bytes when the range does not
    // lie inside the length.
    virtual void ReadAt(int pos, IMPTR<char>& dest) { (void)pos, (void)dest; }
    // A new string of the characters: detach 1 moves them out (the builder is left empty), any
    // other value copies them; null for no characters.
    virtual CImObj MakeStr(int detach) {
        (void)detach;
        return CImObj();
    }
};

// A Unicode value: a wide text held by a host class (see above).
class IMOBJ_API IImUnicode : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImUnicode, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImUnicode, CImExtent)

    // IMOBJEXT_UNICODE.
    IMOBJEXT _GetExtType() override { return IMOBJEXT_UNICODE; }

    // The text of the value: a view owned by the deriving class, or null for no text.
    const IMPTR<wchar_t>* GetText() const { return m_text; }

protected:
    const IMPTR<wchar_t>* m_text = nullptr;  // not owned
};
