// IMOS_CompareX against a plain model of its walk, and the order laws of IMOS_Strcmp and
// IMOS_Stricmp: results in {-1, 0, 1}, antisymmetry, a copy compares equal, folding.
//
// Input: noCase, mode, up to four list entries (each a length byte and its bytes), a second
// text for the comparisons, then the text; every one an exactly sized heap copy.
#include "imos/imos_str.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzz::Check;
using fuzz::Input;
using fuzz::Lower;
using fuzz::Step;

int CompareXModel(IMPTR<char> s, const std::vector<IMPTR<char>>& list, bool fold, int mode) {
    if (s.IsEmpty())
        return -1;
    if (mode == -3)
        mode = s.m_len;
    for (size_t i = 0; i < list.size(); ++i) {
        const IMPTR<char> e = list[i];
        if (mode == 0)
            return static_cast<int>(i);
        int j = 0;
        for (;;) {
            if (j == e.m_len || j == s.m_len || (mode > 0 && j == mode))
                break;
            const char a = s.m_data[j], b = e.m_data[j];
            if (a == 0 || b == 0 || (fold ? Lower(a) != Lower(b) : a != b))
                break;
            ++j;
        }
        bool match = false;
        if (mode > 0)
            match = j == mode;
        else if (mode == -1)
            match = j == s.m_len || s.m_data[j] == 0;
        else if (mode == -2)
            match = j == e.m_len || e.m_data[j] == 0;
        if (match)
            return static_cast<int>(i);
    }
    return -1;
}

void CheckOrder(IMPTR<char> a, IMPTR<char> b) {
    const int ab = IMOS_Strcmp(a, b), ba = IMOS_Strcmp(b, a);
    Check(ab >= -1 && ab <= 1 && ab == -ba);
    const int iab = IMOS_Stricmp(a, b), iba = IMOS_Stricmp(b, a);
    Check(iab >= -1 && iab <= 1 && iab == -iba);

    // Folding both sides first and comparing with case gives the folded comparison.
    std::unique_ptr<char[]> la(new char[static_cast<size_t>(a.GetLength())]);
    std::unique_ptr<char[]> lb(new char[static_cast<size_t>(b.GetLength())]);
    for (int i = 0; i < a.GetLength(); ++i)
        la[static_cast<size_t>(i)] = Lower(a.m_data[i]);
    for (int i = 0; i < b.GetLength(); ++i)
        lb[static_cast<size_t>(i)] = Lower(b.m_data[i]);
    const IMPTR<char> fa(a.IsEmpty() ? nullptr : la.get(), a.GetLength());
    const IMPTR<char> fb(b.IsEmpty() ? nullptr : lb.get(), b.GetLength());
    Check(IMOS_Strcmp(fa, fb) == iab);

    // A copy in another block compares equal: the same-pointer shortcut changes nothing.
    std::unique_ptr<char[]> ca(new char[static_cast<size_t>(a.GetLength())]);
    if (a.GetLength() > 0)
        std::memcpy(ca.get(), a.m_data, static_cast<size_t>(a.GetLength()));
    const IMPTR<char> copy(a.IsEmpty() ? nullptr : ca.get(), a.GetLength());
    Check(IMOS_Strcmp(a, copy) == 0 && IMOS_Strcmp(a, a) == 0);
    Check(IMOS_Stricmp(a, a) == 0 && IMOS_Stricmp(a, fa) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const bool fold = (in.Byte() & 1u) != 0;
    const int mode = static_cast<int>(in.Byte() % 12u) - 4;  // -4 .. 7
    std::vector<IMPTR<char>> entries;
    for (unsigned i = 0, n = in.Byte() % 5u; i < n; ++i)
        entries.push_back(in.Text(6));
    const IMPTR<char> other = in.Text(8);
    const IMPTR<char> s = in.Rest();

    std::vector<IMPTR<char>> list;
    for (const IMPTR<char>& e : entries) {
        if (e.IsEmpty())
            break;
        list.push_back(e);
    }
    std::vector<IMPTR<char>> terminated = list;
    terminated.push_back(IMPTR<char>());

    const int k = IMOS_CompareX(s, terminated.data(), fold ? 1 : 0, mode);
    Check(k == CompareXModel(s, list, fold, mode));
    Check(k >= -1 && k < static_cast<int>(list.size()));

    CheckOrder(s, other);
    for (const IMPTR<char>& e : list)
        CheckOrder(s, e);
    return 0;
}
