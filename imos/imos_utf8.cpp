// UTF-8 and wide-text conversion.
//
// The unit is built in layers: finding the terminated part of a view, decoding and encoding one
// character in each encoding, and the converters. Each converter makes a counting pass that sizes
// the result exactly and a writing pass that fills it; runs of ASCII take a fast path in both.
#include "imos/imos_utf8.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <type_traits>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr bool kWide16 = sizeof(wchar_t) == 2;

using Byte = unsigned char;

// ---- The terminated part of a view

// Elements before the first 0 within the view's len; 0 for an empty view.
int TerminatedLength(IMPTR<char> in) {
    if (in.IsEmpty())
        return 0;
    const void* zero = std::memchr(in.m_data, 0, static_cast<size_t>(in.m_len));
    return zero ? static_cast<int>(static_cast<const char*>(zero) - in.m_data) : in.m_len;
}

int TerminatedLength(IMPTR<wchar_t> in) {
    if (in.IsEmpty())
        return 0;
    const wchar_t* zero = std::wmemchr(in.m_data, L'\0', static_cast<size_t>(in.m_len));
    return zero ? static_cast<int>(zero - in.m_data) : in.m_len;
}

// ---- ASCII runs

// Bytes below 0x80 at the start of [p, end), tested eight at a time.
size_t AsciiRun(const Byte* p, const Byte* end) {
    const size_t n = static_cast<size_t>(end - p);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull)
            break;
    }
    while (i < n && p[i] < 0x80)
        ++i;
    return i;
}

// The unsigned value of a wide unit (wchar_t is signed on some platforms).
uint32_t UnitValue(wchar_t c) {
    return static_cast<uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c));
}

// True when the eight units at p are all below 0x80.
bool AsciiBlock(const wchar_t* p) {
    uint32_t bits = 0;
    for (int k = 0; k < 8; ++k)
        bits |= UnitValue(p[k]);
    return bits < 0x80;
}

// Units below 0x80 at the start of [p, end), tested eight at a time.
size_t AsciiRun(const wchar_t* p, const wchar_t* end) {
    const size_t n = static_cast<size_t>(end - p);
    size_t i = 0;
    while (i + 8 <= n && AsciiBlock(p + i))
        i += 8;
    while (i < n && UnitValue(p[i]) < 0x80)
        ++i;
    return i;
}

// ---- UTF-8 decoding and encoding

// Decodes the character at p (p < end) into cp and returns the bytes it takes. An ill-formed
// sequence gives U+FFFD and takes its longest well-formed prefix, at least one byte.
size_t DecodeUtf8(const Byte* p, const Byte* end, char32_t& cp) {
    const unsigned lead = p[0];
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    // Continuation count and the range allowed for the second byte, which excludes overlong
    // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    size_t need;
    unsigned lo = 0x80, hi = 0xBF;
    char32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        lo = lead == 0xE0 ? 0xA0 : 0x80;
        hi = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        lo = lead == 0xF0 ? 0x90 : 0x80;
        hi = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        cp = kReplacement;  // a continuation byte, C0, C1 or F5..FF
        return 1;
    }
    const size_t avail = static_cast<size_t>(end - p);
    for (size_t used = 1; used <= need; ++used) {
        if (used >= avail || p[used] < lo || p[used] > hi) {
            cp = kReplacement;
            return used;
        }
        value = (value << 6) | (p[used] & 0x3Fu);
        lo = 0x80;
        hi = 0xBF;
    }
    cp = value;
    return need + 1;
}

unsigned Utf8Bytes(char32_t cp) {
    return cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u;
}

// Writes cp (a scalar value) as UTF-8 and returns the position after it.
char* PutUtf8(char* out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// ---- Wide decoding and encoding

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes the character at p (p < end) into cp and returns the units it takes: a surrogate pair
// (2), a single unit (1), or U+FFFD for a lone surrogate or a unit above U+10FFFF (1).
size_t DecodeWide(const wchar_t* p, const wchar_t* end, char32_t& cp) {
    const uint32_t u = UnitValue(p[0]);
    if (u < 0xD800 || (u > 0xDFFF && u <= kMaxCodePoint)) {
        cp = u;
        return 1;
    }
    if (IsHighSurrogate(u) && end - p >= 2 && IsLowSurrogate(UnitValue(p[1]))) {
        cp = 0x10000 + ((u - 0xD800) << 10) + (UnitValue(p[1]) - 0xDC00);
        return 2;
    }
    cp = kReplacement;
    return 1;
}

unsigned WideUnits(char32_t cp) { return kWide16 && cp > 0xFFFF ? 2u : 1u; }

// Writes cp (a scalar value) in the platform's wide encoding; returns the position after it.
wchar_t* PutWide(wchar_t* out, char32_t cp) {
    if (kWide16 && cp > 0xFFFF) {
        *out++ = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
        *out++ = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
        *out++ = static_cast<wchar_t>(cp);
    }
    return out;
}

// ---- UTF-8 to wide

// Wide units of the UTF-8 text [p, end): never more than its bytes.
size_t CountWide(const Byte* p, const Byte* end) {
    size_t units = 0;
    while (p < end) {
        const size_t run = AsciiRun(p, end);
        units += run;
        p += run;
        if (p == end)
            break;
        char32_t cp;
        p += DecodeUtf8(p, end, cp);
        units += WideUnits(cp);
    }
    return units;
}

void WriteWide(wchar_t* out, const Byte* p, const Byte* end) {
    while (p < end) {
        const size_t run = AsciiRun(p, end);
        for (size_t i = 0; i < run; ++i)
            out[i] = static_cast<wchar_t>(p[i]);
        out += run;
        p += run;
        if (p == end)
            break;
        char32_t cp;
        p += DecodeUtf8(p, end, cp);
        out = PutWide(out, cp);
    }
}

// ---- Wide to UTF-8

// UTF-8 bytes of the wide text [p, end): at most four per unit, so 64 bits always hold it.
uint64_t CountUtf8(const wchar_t* p, const wchar_t* end) {
    uint64_t bytes = 0;
    while (p < end) {
        const size_t run = AsciiRun(p, end);
        bytes += run;
        p += run;
        if (p == end)
            break;
        char32_t cp;
        p += DecodeWide(p, end, cp);
        bytes += Utf8Bytes(cp);
    }
    return bytes;
}

void WriteUtf8(char* out, const wchar_t* p, const wchar_t* end) {
    while (p < end) {
        const size_t run = AsciiRun(p, end);
        for (size_t i = 0; i < run; ++i)
            out[i] = static_cast<char>(p[i]);
        out += run;
        p += run;
        if (p == end)
            break;
        char32_t cp;
        p += DecodeWide(p, end, cp);
        out = PutUtf8(out, cp);
    }
}

}  // namespace

int IMOS_Utf8ToW(IMSTR<wchar_t>& out, IMPTR<char> in) {
    out.Free();
    const int n = TerminatedLength(in);
    if (n == 0)
        return 0;
    const Byte* begin = reinterpret_cast<const Byte*>(in.m_data);
    const size_t units = CountWide(begin, begin + n);
    if (!out.Alloc(static_cast<int>(units)))
        return 0;
    WriteWide(out.m_data, begin, begin + n);
    return out.m_len;
}

int IMOS_WToUtf8(IMSTR<char>& out, IMPTR<wchar_t> in) {
    out.Free();
    const int n = TerminatedLength(in);
    if (n == 0)
        return 0;
    const uint64_t bytes = CountUtf8(in.m_data, in.m_data + n);
    if (bytes > static_cast<uint64_t>(INT_MAX) || !out.Alloc(static_cast<int>(bytes)))
        return 0;
    WriteUtf8(out.m_data, in.m_data, in.m_data + n);
    return out.m_len;
}
