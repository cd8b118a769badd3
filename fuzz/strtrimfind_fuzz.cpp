// The string object's Trim, TrimLeft, TrimRight and Find against plain models: the trimmed text,
// a null handle when nothing is left, the same object when nothing is cut; the first match of
// the pattern at a character boundary from start.
//
// Input: the trim set and the pattern (each a length byte and its bytes), the start byte, then
// the text; every one an exactly sized heap copy.
#include "fuzz_strobj_support.h"

#include <cstdint>
#include <string>

namespace {

using fuzz::Check;
using fuzz::Input;
using fuzz::Step;
using fuzz::TrimModel;

void CheckTrim(fuzz::StrCase& c, CImObj got, const std::string& expect) {
    if (expect.empty()) {
        Check(got.GetType() == IMOBJ_NULL);
        return;
    }
    Check(got.IsStrType() && fuzz::TextOf(got) == expect);
    // Nothing cut gives the same object; a cut gives a new one.
    Check((got.GetObjId() == c.obj.GetObjId()) == (expect == c.text));
}

// The first position, stepping by characters from start, where what (up to its first 0 byte)
// begins; -1 when none does, when what is empty or start is outside the text.
int FindModel(const std::string& s, IMPTR<char> what, int start) {
    const int n = static_cast<int>(s.size());
    if (n == 0 || start < 0 || start >= n)
        return -1;
    int w = 0;
    while (w < what.GetLength() && what.m_data[w] != 0)
        ++w;
    if (w == 0)
        return -1;
    for (int pos = start; pos < n; pos += Step(s.data() + pos, n - pos))
        if (w <= n - pos && s.compare(static_cast<size_t>(pos), static_cast<size_t>(w), what.m_data,
                                      static_cast<size_t>(w)) == 0)
            return pos;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartRuntime();
    Input in(data, size);
    const IMPTR<char> setBytes = in.Text(5);
    const IMPTR<char> what = in.Text(4);
    const int startByte = static_cast<int>(in.Byte());
    fuzz::StrCase c = fuzz::MakeStr(in.Rest());
    CImObT<IImStr> str(c.obj);

    // The trim set as the zero-terminated text the operations take.
    const std::string set(setBytes.m_data, static_cast<size_t>(setBytes.GetLength()));
    const std::string chars = set.substr(0, set.find('\0'));
    const bool isNull = (startByte & 0x80) != 0 && chars.empty();
    const char* arg = isNull ? nullptr : chars.c_str();
    if (c.text.empty()) {
        // The shared empty string (or no string at all) trims to itself or to nothing.
        Check(fuzz::TextOf(str->Trim(arg)).empty());
    } else {
        CheckTrim(c, str->Trim(arg), TrimModel(c.text, chars, chars));
        CheckTrim(c, str->TrimLeft(arg), TrimModel(c.text, chars, std::string()));
        CheckTrim(c, str->TrimRight(arg), TrimModel(c.text, std::string(), chars));
    }

    // Start positions around the text: before it, inside it and past its end.
    const int start = startByte % (static_cast<int>(c.text.size()) + 4) - 2;
    Check(str->Find(what, start) == FindModel(c.text, what, start));
    return 0;
}
