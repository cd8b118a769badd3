// The string object's numbers: ToInt against a model of the "%d" / "%u" scans, and ParseFields
// with one type letter against a model of its first field (the first non-empty piece between
// separators, which match ignoring ASCII case, or tabs, trimmed of blanks) and of the letter's
// conversion.
//
// Input: the type letter byte, the separator (a length byte and its bytes), then the text;
// every one an exactly sized heap copy.
#include "fuzz_strobj_support.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using fuzz::Check;
using fuzz::Input;
using fuzz::Lower;
using fuzz::Step;

const float kDef = 1.5f;  // the default of ToInt, a type no scan gives

void CheckToInt(fuzz::StrCase& c) {
    for (int isSigned = 0; isSigned < 2; ++isSigned) {
        CImObj got = c.obj.ToInt(CImObj(kDef), isSigned);
        fuzz::Decimal d;
        if (!fuzz::ScanDecimal(c.text.c_str(), &d)) {
            Check(got.GetType() == IMOBJ_FLOAT && got.GetFloat() == kDef);
            continue;
        }
        Check(got.GetType() == (isSigned ? IMOBJ_INT : IMOBJ_UINT));
        int i = 0;
        unsigned u = 0;
        if (isSigned && fuzz::SignedValue(d, &i))
            Check(got.GetInt() == i);
        if (!isSigned && fuzz::UnsignedValue(d, &u))
            Check(got.GetUint() == u);
    }
}

// Length of sep (up to its first 0 byte) when it begins at s[pos], ignoring ASCII case; else 0.
int MatchAt(const std::string& s, int pos, const std::string& sep) {
    if (sep.empty() || sep.size() > s.size() - static_cast<size_t>(pos))
        return 0;
    for (size_t j = 0; j < sep.size(); ++j)
        if (Lower(s[static_cast<size_t>(pos) + j]) != Lower(sep[j]))
            return 0;
    return static_cast<int>(sep.size());
}

// The first non-empty piece between separators (sep first, then a tab); false when none.
bool FirstPiece(const std::string& s, const std::string& sep, std::string* piece) {
    const int n = static_cast<int>(s.size());
    int last = 0;
    for (int pos = 0; pos < n;) {
        int m = MatchAt(s, pos, sep);
        if (m == 0 && s[static_cast<size_t>(pos)] == '\t')
            m = 1;
        if (m == 0) {
            pos += Step(s.data() + pos, n - pos);
            continue;
        }
        if (pos > last) {
            *piece = s.substr(static_cast<size_t>(last), static_cast<size_t>(pos - last));
            return true;
        }
        pos += m;
        last = pos;
    }
    if (n > last)
        *piece = s.substr(static_cast<size_t>(last));
    return n > last;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }

// A plain decimal number: an optional sign, digits, and an optional point with digits.
bool IsPlainDecimal(const std::string& t) {
    size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    size_t digits = 0;
    for (; i < t.size() && IsDigit(t[i]); ++i)
        ++digits;
    if (i < t.size() && t[i] == '.')
        for (++i; i < t.size() && IsDigit(t[i]); ++i)
            ++digits;
    return i == t.size() && digits > 0 && digits < 12;
}

void CheckField(CImObj got, const std::string& field, char letter) {
    const bool isZero = got.GetType() == IMOBJ_INT && got.GetInt() == 0;
    switch (letter) {
    case 's':
    case 'S': Check(got.IsStrType() && fuzz::TextOf(got) == field); return;
    case 'i':
    case 'I': {
        fuzz::Decimal d;
        if (!fuzz::ScanDecimal(field.c_str(), &d)) {
            Check(isZero);
            return;
        }
        Check(got.GetType() == IMOBJ_INT);
        int i = 0;
        if (fuzz::SignedValue(d, &i))
            Check(got.GetInt() == i);
        return;
    }
    case 'f':
    case 'F': {
        Check(got.GetType() == IMOBJ_FLOAT || isZero);
        if (IsPlainDecimal(field))
            Check(got.GetType() == IMOBJ_FLOAT &&
                  got.GetFloat() == std::strtof(field.c_str(), nullptr));
        return;
    }
    case 'x': {
        Check(got.GetType() == IMOBJ_INT);
        if (field.compare(0, 2, "0x") != 0) {
            Check(isZero);
            return;
        }
        size_t end = 2;
        while (end < field.size() && IsHex(field[end]))
            ++end;
        if (end > 2 && end - 2 <= 8 && (end == field.size() || field[end] != 'x'))
            Check(
                static_cast<unsigned>(got.GetInt()) ==
                static_cast<unsigned>(std::strtoul(field.substr(2, end - 2).c_str(), nullptr, 16)));
        return;
    }
    default: Check(isZero); return;
    }
}

void CheckParseOneField(fuzz::StrCase& c, char letter, IMPTR<char> sepView) {
    CImObT<IImStr> str(c.obj);
    CImObj got = str->ParseFields(IMPTR<char>(&letter, 1), sepView);
    std::string sep(sepView.m_data ? sepView.m_data : "", static_cast<size_t>(sepView.GetLength()));
    sep = sep.substr(0, sep.find('\0'));
    std::string piece;
    if (c.text.empty() || sepView.IsEmpty() || !FirstPiece(c.text, sep, &piece)) {
        Check(got.GetType() == IMOBJ_NULL);
        return;
    }
    const std::string field = fuzz::TrimModel(piece, "\r\n\t ", "\r\n\t ");
    if (field.empty()) {
        Check(got.GetType() == IMOBJ_NULL);
        return;
    }
    CheckField(got, field, letter);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartRuntime();
    Input in(data, size);
    static const char kLetters[] = "fFiIxsSq";
    const char letter = kLetters[in.Byte() % 8u];
    const IMPTR<char> sep = in.Text(3);
    fuzz::StrCase c = fuzz::MakeStr(in.Rest());
    CheckToInt(c);
    CheckParseOneField(c, letter, sep);
    return 0;
}
