// Shared pieces of the string-object fuzz targets: the runtime they need, string objects made
// from fuzz text, their text read back, and a model of the "%d" / "%u" scans.
#pragma once

#include "imobj/imobj.h"
#include "fuzz_support.h"

#include <climits>
#include <cstdint>
#include <string>

namespace fuzz {

// Starts the runtime on the first call; it stops at exit.
inline void StartRuntime() { static CCoreInit s_init; }

// A string object of text (up to its first 0 byte: the text path stops there), and that text.
struct StrCase {
    CImObj obj;
    std::string text;
};
inline StrCase MakeStr(IMPTR<char> v) {
    StrCase c;
    c.obj = CImObj(v);
    size_t n = 0;
    while (n < static_cast<size_t>(v.GetLength()) && v.m_data[n] != 0)
        ++n;
    c.text.assign(v.m_data ? v.m_data : "", n);
    return c;
}

// The text a handle holds: its string's characters, "" for anything else.
inline std::string TextOf(CImObj v) {
    const IMPTR<char> s = v.GetStr();
    return std::string(s.m_data ? s.m_data : "", static_cast<size_t>(v.GetStrLen()));
}

inline bool InSet(char c, const std::string& set) { return set.find(c) != std::string::npos; }

// The trim of the text functions: on the left whole characters whose first byte is in left, on
// the right single bytes in right; an empty set trims nothing.
inline std::string TrimModel(const std::string& s, const std::string& left,
                             const std::string& right) {
    const int n = static_cast<int>(s.size());
    int from = 0;
    if (!left.empty())
        while (from < n && InSet(s[static_cast<size_t>(from)], left))
            from += Step(s.data() + from, n - from);
    if (from >= n)
        return std::string();
    int to = n;
    if (!right.empty())
        while (to > from && InSet(s[static_cast<size_t>(to - 1)], right))
            --to;
    return s.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

inline bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What "%d" and "%u" read from a zero-terminated text: white space, an optional sign, then at
// least one decimal digit (false without one). The magnitude saturates: *big is set when it does
// not fit 32 bits, and then the value read is left unchecked.
struct Decimal {
    bool negative = false;
    bool big = false;
    unsigned long long magnitude = 0;
};
inline bool ScanDecimal(const char* t, Decimal* d) {
    while (IsCSpace(*t))
        ++t;
    if (*t == '+' || *t == '-')
        d->negative = *t++ == '-';
    if (*t < '0' || *t > '9')
        return false;
    for (; *t >= '0' && *t <= '9'; ++t) {
        if (d->magnitude > UINT_MAX)
            d->big = true;
        else
            d->magnitude = d->magnitude * 10 + static_cast<unsigned>(*t - '0');
    }
    d->big = d->big || d->magnitude > UINT_MAX;
    return true;
}
// The int "%d" gives, when the value fits.
inline bool SignedValue(const Decimal& d, int* out) {
    if (d.big || d.magnitude > (d.negative ? 2147483648ull : 2147483647ull))
        return false;
    *out = static_cast<int>(d.negative ? -static_cast<long long>(d.magnitude)
                                       : static_cast<long long>(d.magnitude));
    return true;
}
// The unsigned "%u" gives (a negative number wraps), when the magnitude fits 32 bits.
inline bool UnsignedValue(const Decimal& d, unsigned* out) {
    if (d.big)
        return false;
    const unsigned m = static_cast<unsigned>(d.magnitude);
    *out = d.negative ? 0u - m : m;
    return true;
}

}  // namespace fuzz
