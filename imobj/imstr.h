// The string object classes (internal): _CImStr, the live strings, and CImNullStr, the class of
// the one shared empty string that lives in the load-time state.
#pragma once

#include "imobj/imshared.h"
#include "imobj/imstr_i.h"

// Invariants: 0 <= m_len <= m_text.m_len; m_len counts the characters before the first 0 byte;
// the text never changes after AttachBuffer or ImNew_StrFromText; the text is followed by a 0
// byte. The text is either a block of its own (AttachBuffer) or lives in the object's own block,
// right after the object (ImNew_StrFromText; m_inline is 1), and is then freed with the object.
class IMOBJ_LOCAL _CImStr : public IImStr {
public:
    IMOBJ_DECLARE_CLASS(_CImStr, IImStr, IMOBJ_NS_OBJLIB)
    // Its teardown frees its text and nothing else.
    using ImObjLeafClass = _CImStr;

    ~_CImStr() { FreeText(); }

    IMOBJEXT _GetExtType() override { return IMOBJEXT_STR; }
    void _Uninit() override;
    int _Print(CImObj out, CImObjPrintArg& arg) override;
    CImObj _AttrGet(CImObj key) override;
    int _AttrCount() override { return GetLength(); }
    CImObj _CopyObj(int deep) override;
    int _IsDataEqual(CImObj other) override;
    CImObj _ToStr() override { return _ThisObj(); }

    IMPTR<char> GetPtr() override { return IMPTR<char>(m_text.m_data, m_len); }
    int Compare(IMPTR<char> other) override;
    int CompareNoCase(IMPTR<char> other) override;
    int GetLength() override;
    char GetAt(int index) override;
    CImObj ToUpper() override;
    CImObj ToLower() override;
    int IsEmpty() override;
    int Find(IMPTR<char> what, int start) override;
    int FindChar(char ch, int start) override;
    CImObj Left(int n) override;
    CImObj Right(int n) override;
    CImObj Mid(int start, int count) override;
    CImObj TrimLeft(const char* chars) override;
    CImObj TrimRight(const char* chars) override;
    CImObj Trim(const char* chars) override;
    CImObj Replace(const IMPTR<char>* what, const IMPTR<char>* with) override;
    CImObj ReplaceChar(char from, char to) override;
    CImObj Split(const IMPTR<char>* separators, unsigned flags, int mode, int limit) override;
    CImObj ParseFields(IMPTR<char> types, IMPTR<char> separator) override;

    // Takes the holder's block over (the holder ends empty); nothing on a null string.
    virtual void AttachBuffer(IMSTR<char>& holder);
    // Recounts m_len from the text.
    virtual void UpdateLength();

protected:
    friend CImObj ImNew_StrFromText(const char* text, int len, bool measured);

    // Lets go of the text: frees its block, or forgets the text in the object's own block.
    void FreeText() {
        if (m_inline) {
            m_text.m_data = nullptr;
            m_text.m_len = 0;
            m_inline = 0;
        } else {
            m_text.Free();
        }
    }
    // The text view (0, length).
    IMPTR<char> Text() { return IMPTR<char>(m_text.m_data, GetLength()); }
    int CompareWith(IMPTR<char> other, int (*cmp)(IMPTR<char>, IMPTR<char>));
    CImObj TrimWith(IMPTR<char> left, IMPTR<char> right);
    CImObj ChangeCase(int (*isAll)(IMPTR<char>), void (*change)(IMPTR<char>&));

    IMSTR<char> m_text;
    int m_len = 0;
    int m_inline = 0;  // 1: m_text lies in the object's own block and is not freed on its own
};

// The shared empty string, a shared immortal object (imobj/imshared.h): it carries no user
// attributes and no reference object. Its one-byte buffer (a 0 byte and its terminator) lives
// from load to unload, and Uninit leaves it alone (other holders still read it). Its view is that
// buffer with length 0, as GetLength says. Operations that would derive new text give the object
// itself.
class IMOBJ_LOCAL CImNullStr final : public ImObj_SharedInstance<_CImStr> {
public:
    IMOBJ_DECLARE_CLASS(CImNullStr, _CImStr, IMOBJ_NS_OBJLIB)

    CImNullStr();
    CImNullStr(const CImNullStr&) = delete;
    CImNullStr& operator=(const CImNullStr&) = delete;

    int _IsNull() override { return 0; }
    void _SetNull() override { m_closed = 1; }
    void _Uninit() override;
    CImObj _CopyObj(int) override { return _ThisObj(); }
    CImObj _MoveObj(CImObj&) override { return _ThisObj(); }

    IMPTR<char> GetPtr() override { return IMPTR<char>(m_text.m_data, 0); }
    int GetLength() override { return 0; }
    char GetAt(int) override { return 0; }
    int IsEmpty() override { return 1; }
    CImObj ToUpper() override { return _ThisObj(); }
    CImObj ToLower() override { return _ThisObj(); }
    CImObj TrimLeft(const char*) override { return _ThisObj(); }
    CImObj TrimRight(const char*) override { return _ThisObj(); }
    CImObj Trim(const char*) override { return _ThisObj(); }
    CImObj Replace(const IMPTR<char>*, const IMPTR<char>*) override { return _ThisObj(); }
    CImObj ReplaceChar(char, char) override { return _ThisObj(); }
    void AttachBuffer(IMSTR<char>&) override {}
    void UpdateLength() override {}

private:
    int m_closed = 0;  // set by _SetNull; the object stays usable
};

// A new string of text's first len bytes, up to the first 0 byte, in one block: the object with
// its text and terminator right after it. measured says the caller already knows that the len
// bytes hold no 0 byte (a C string measured with strlen), so they are not scanned again. A null
// text gives a null handle, len 0 the shared empty string, a text starting with 0 a null handle.
IMOBJ_LOCAL CImObj ImNew_StrFromText(const char* text, int len, bool measured);

// The shared empty string of the load-time state.
IMOBJ_LOCAL CImNullStr& ImLoad_EmptyStr();

// The text of a live built-in string whose text lives in the string's own block, and its length
// (at least 1, no 0 byte): those bytes stay as they are until the object is freed (Uninit forgets
// them but leaves them in place), so whoever holds a reference may keep reading them. Null for
// any other object (len untouched).
IMOBJ_LOCAL const char* ImStr_KeptText(IImObj* p, int& len);
