// The string interface. Strings are immutable: every operation that derives new text returns a
// new string, the same string, or a null handle. The interface's own bodies answer for handles
// that hold no string: an empty view, length 0, -1 for comparisons and searches, null handles.
#pragma once

#include "imobj/_imobj.h"

class IMOBJ_API IImStr : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImStr, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImStr, CImExtent)

    // A view of the text; it lives as long as the string does.
    virtual IMPTR<char> GetPtr();
    virtual int Compare(IMPTR<char> other) {
        (void)other;
        return -1;
    }
    virtual int CompareNoCase(IMPTR<char> other) {
        (void)other;
        return -1;
    }
    virtual int GetLength() { return 0; }
    virtual char GetAt(int index) {
        (void)index;
        return 0;
    }
    virtual CImObj ToUpper() { return CImObj(); }
    virtual CImObj ToLower() { return CImObj(); }
    virtual int IsEmpty() { return 1; }
    virtual int Find(IMPTR<char> what, int start) {
        (void)what, (void)start;
        return -1;
    }
    virtual int FindChar(char ch, int start) {
        (void)ch, (void)start;
        return -1;
    }
    virtual CImObj Left(int n) {
        (void)n;
        return CImObj();
    }
    virtual CImObj Right(int n) {
        (void)n;
        return CImObj();
    }
    virtual CImObj Mid(int start, int count) {
        (void)start, (void)count;
        return CImObj();
    }
    virtual CImObj TrimLeft(const char* chars) {
        (void)chars;
        return CImObj();
    }
    virtual CImObj TrimRight(const char* chars) {
        (void)chars;
        return CImObj();
    }
    virtual CImObj Trim(const char* chars) {
        (void)chars;
        return CImObj();
    }
    virtual CImObj Replace(const IMPTR<char>* what, const IMPTR<char>* with) {
        (void)what, (void)with;
        return CImObj();
    }
    virtual CImObj ReplaceChar(char from, char to) {
        (void)from, (void)to;
        return CImObj();
    }
    virtual CImObj Split(const IMPTR<char>* separators, unsigned flags, int mode, int limit) {
        (void)separators, (void)flags, (void)mode, (void)limit;
        return CImObj();
    }
    virtual CImObj ParseFields(IMPTR<char> types, IMPTR<char> separator) {
        (void)types, (void)separator;
        return CImObj();
    }
};
