// The string interface. Strings are immutable: every operation that derives new text returns a
// new string, the same string, or a null handle. The interface's own bodies answer for handles
// that hold no string: an empty view, length 0, -1 for comparisons and searches, null handles.
#pragma once

#include "imobj/_imobj.h"

// The string interface (see the top of this header).
class IMOBJ_API IImStr : public CImExtent {
public:
    IMOBJ_CLASS_ID(IImStr, IMOBJ_NS_OBJLIB)
    IMOBJ_QUERY_STEP(IImStr, CImExtent)

    // A view of the text; it lives as long as the string does.
    virtual IMPTR<char> GetPtr();
    // Compares the text with other, case-sensitively: negative, 0 or positive. An empty string
    // gives -1 against a non-empty other, 0 against an empty one.
    virtual int Compare(IMPTR<char> other) {
        (void)other;
        return -1;
    }
    // As Compare, ignoring ASCII case.
    virtual int CompareNoCase(IMPTR<char> other) {
        (void)other;
        return -1;
    }
    // The length in bytes (up to the first 0 byte); 0 for an empty or null string.
    virtual int GetLength() { return 0; }
    // The byte at index; 0 outside [0, length).
    virtual char GetAt(int index) {
        (void)index;
        return 0;
    }
    // The text in ASCII upper case: this string when it is all upper case already, else a new
    // string; null for an empty string.
    virtual CImObj ToUpper() { return CImObj(); }
    // As ToUpper, in lower case.
    virtual CImObj ToLower() { return CImObj(); }
    // 1 for an empty or null string, else 0.
    virtual int IsEmpty() { return 1; }
    // The index of the first occurrence of what at or after start; -1 (or another negative
    // value) when there is none or start is outside [0, length).
    virtual int Find(IMPTR<char> what, int start) {
        (void)what, (void)start;
        return -1;
    }
    // The index of the first byte ch at or after start; negative when there is none or start is
    // outside [0, length).
    virtual int FindChar(char ch, int start) {
        (void)ch, (void)start;
        return -1;
    }
    // A new string of the first n bytes (-1: the whole text, 0: the shared empty string); null when
    // n exceeds the length or the string is empty.
    virtual CImObj Left(int n) {
        (void)n;
        return CImObj();
    }
    // A new string of the last n bytes (n < 0 or past the length: the whole text; 0: the shared
    // empty string); null for an empty string.
    virtual CImObj Right(int n) {
        (void)n;
        return CImObj();
    }
    // A new string of count bytes from start (cut at the end of the text; 0: the shared empty
    // string); null for an empty string, start outside [0, length) or an invalid count.
    virtual CImObj Mid(int start, int count) {
        (void)start, (void)count;
        return CImObj();
    }
    // The text without the leading bytes that occur in chars: this string when nothing is cut,
    // else a new string; null when nothing is left or the string is empty.
    virtual CImObj TrimLeft(const char* chars) {
        (void)chars;
        return CImObj();
    }
    // As TrimLeft, at the end of the text.
    virtual CImObj TrimRight(const char* chars) {
        (void)chars;
        return CImObj();
    }
    // As TrimLeft, at both ends.
    virtual CImObj Trim(const char* chars) {
        (void)chars;
        return CImObj();
    }
    // The text with every occurrence of what[i] replaced by with[i] (both lists as IMOS_Replace
    // takes them): a new string, or this string when nothing was replaced; null for an empty string
    // or a null list.
    virtual CImObj Replace(const IMPTR<char>* what, const IMPTR<char>* with) {
        (void)what, (void)with;
        return CImObj();
    }
    // The text with every byte from replaced by to: a new string, or this string when from does not
    // occur; null for an empty string.
    virtual CImObj ReplaceChar(char from, char to) {
        (void)from, (void)to;
        return CImObj();
    }
    // A new list holding one string per piece of the text cut by IMOS_Split with separators,
    // flags, mode and limit; null for an empty string or a null separator list.
    virtual CImObj Split(const IMPTR<char>* separators, unsigned flags, int mode, int limit) {
        (void)separators, (void)flags, (void)mode, (void)limit;
        return CImObj();
    }
    // The fields of the text cut at separator (and at tabs), each read by its letter in types ("f"
    // float, "i" integer, "x" "0x" hexadecimal, "s" string; a failed read gives IMOBJ_INT 0): one
    // value for one letter, else a new set of min(fields, letters) values; null for an empty text,
    // separator or types.
    virtual CImObj ParseFields(IMPTR<char> types, IMPTR<char> separator) {
        (void)types, (void)separator;
        return CImObj();
    }
};
