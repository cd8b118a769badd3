// UTF-8 and wide-text conversion, the UTF-8 detector and the interning caches.
//
// The unit is built in layers: finding the terminated part of a view, decoding and encoding one
// character in each encoding, and the converters. Each converter makes a counting pass that sizes
// the result exactly and a writing pass that fills it; runs of ASCII take a fast path in both.
//
// IMOS_Utf8ToW and IMOS_WToUtf8 first try a faster way that assumes well-formed input, whose
// exact size needs no decoding: one unit per byte that is not a continuation byte, and one to
// four bytes per unit by its value. They then decode once into a block of that size, and hand over
// to the counting and writing passes at the first ill-formed piece, so the result is the same.
#include "imos/imos_utf8.h"

#include "imos/imosload.h"
#include "imos/imos_str.h"
#include "imos/imos_utf8_cache.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <type_traits>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// What the decoders give for an ill-formed piece (no code point has this value); the converters
// write U+FFFD for it.
constexpr char32_t kIllFormed = 0xFFFFFFFF;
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

// ---- Eight bytes at a time

constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t Load8(const Byte* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

int BitCount(uint64_t v) {
#if defined(__GNUC__)
    return __builtin_popcountll(v);
#else
    int n = 0;
    for (; v; v &= v - 1)
        ++n;
    return n;
#endif
}

// Index of the first of the eight bytes at p that is 0x80 or above; high is their word masked
// to bit 7 of each byte, and not 0.
unsigned FirstHighByte(uint64_t high, const Byte* p) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    (void)p;
    return static_cast<unsigned>(__builtin_ctzll(high)) / 8;
#else
    (void)high;
    unsigned k = 0;
    while (p[k] < 0x80)
        ++k;
    return k;
#endif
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
// sequence gives kIllFormed and takes its longest well-formed prefix, at least one byte.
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
        cp = kIllFormed;  // a continuation byte, C0, C1 or F5..FF
        return 1;
    }
    const size_t avail = static_cast<size_t>(end - p);
    for (size_t used = 1; used <= need; ++used) {
        if (used >= avail || p[used] < lo || p[used] > hi) {
            cp = kIllFormed;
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
// (2), a single unit (1), or kIllFormed for a lone surrogate or a unit above U+10FFFF (1).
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
    cp = kIllFormed;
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

// ---- The shared walk
//
// Every converter makes its counting and its writing pass with one loop: an ASCII run is copied
// (or counted) as it stands, then one character is decoded and emitted (or counted) in the
// output encoding. The loop is given the decoder and a sink; a counting sink and a writing sink
// make the two passes, so they cannot disagree on the size.

// The output encodings: units of a character, and how it is written.
struct WideOut {
    using Unit = wchar_t;
    static unsigned Units(char32_t cp) { return WideUnits(cp); }
    static wchar_t* Put(wchar_t* out, char32_t cp) { return PutWide(out, cp); }
};

struct Utf8Out {
    using Unit = char;
    static unsigned Units(char32_t cp) { return Utf8Bytes(cp); }
    static char* Put(char* out, char32_t cp) { return PutUtf8(out, cp); }
};

// Counts the output units. The total never exceeds four per input unit, so 64 bits hold it.
template <class Out>
struct CountSink {
    uint64_t units = 0;
    template <class In>
    void Ascii(const In*, size_t run) {
        units += run;
    }
    void Put(char32_t cp) { units += Out::Units(cp); }
};

// Writes the output into a block sized by CountSink (or by a bound that is never smaller).
template <class Out>
struct WriteSink {
    typename Out::Unit* out;
    template <class In>
    void Ascii(const In* p, size_t run) {
        for (size_t i = 0; i < run; ++i)
            out[i] = static_cast<typename Out::Unit>(p[i]);
        out += run;
    }
    void Put(char32_t cp) { out = Out::Put(out, cp); }
};

// What the walk does with an ill-formed piece: emit U+FFFD in its place, or stop.
enum class IllFormed { kReplace, kStop };

// Feeds [p, end) to sink, decoding each character that is not ASCII with Decode (a function
// like DecodeUtf8). false when kMode is kStop and an ill-formed piece was met; the sink has then
// seen only what came before it.
template <auto Decode, IllFormed kMode, class In, class Sink>
inline bool Walk(const In* p, const In* end, Sink& sink) {
    while (p < end) {
        const size_t run = AsciiRun(p, end);
        sink.Ascii(p, run);
        p += run;
        if (p == end)
            break;
        char32_t cp;
        p += Decode(p, end, cp);
        if (cp == kIllFormed) {
            if constexpr (kMode == IllFormed::kStop)
                return false;
            cp = kReplacement;
        }
        sink.Put(cp);
    }
    return true;
}

// Output units of [p, end) converted to Out, ill-formed pieces counted as U+FFFD.
template <auto Decode, class Out, class In>
inline uint64_t Count(const In* p, const In* end) {
    CountSink<Out> sink;
    Walk<Decode, IllFormed::kReplace>(p, end, sink);
    return sink.units;
}

// Writes [p, end) converted to Out into out, which has room for what Count gave.
template <auto Decode, class Out, class In>
inline void Write(typename Out::Unit* out, const In* p, const In* end) {
    WriteSink<Out> sink{out};
    Walk<Decode, IllFormed::kReplace>(p, end, sink);
}

// ---- Fast paths for well-formed text

// Wide units of [p, end) if it is well-formed UTF-8: one per byte that is not a continuation
// byte, and where wchar_t has 16 bits one more per 4-byte lead (F0..FF), which gives a pair.
size_t CountWideIfWellFormed(const Byte* p, const Byte* end) {
    const size_t n = static_cast<size_t>(end - p);
    size_t continuation = 0;
    size_t fourByteLeads = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t word = Load8(p + i);
        const uint64_t high = word & kHighBits;
        if (high == 0)
            continue;
        // Shifting by k brings bit 7 - k of each byte to its bit 7: 10xxxxxx has bit 6 clear,
        // 1111xxxx has bits 6, 5 and 4 set.
        continuation += static_cast<size_t>(BitCount(high & ~(word << 1)));
        if (kWide16)
            fourByteLeads +=
                static_cast<size_t>(BitCount(high & (word << 1) & (word << 2) & (word << 3)));
    }
    for (; i < n; ++i) {
        continuation += (p[i] & 0xC0) == 0x80;
        fourByteLeads += kWide16 && p[i] >= 0xF0;
    }
    return n - continuation + fourByteLeads;
}

// Writes the wide form of [p, end) into out, which has room for exactly the units that
// CountWideIfWellFormed gave. false at the first ill-formed piece: out then holds garbage, but
// nothing was written outside it (a well-formed prefix never needs more units than the count).
//
// Short ASCII runs between other characters cost most in branches: eight bytes are widened at
// once and only those before the first non-ASCII one kept. A run of two whole words or more is
// measured and copied in one loop, which the compiler vectorises.
bool WriteWideIfWellFormed(wchar_t* out, wchar_t* outEnd, const Byte* p, const Byte* end) {
    while (p < end) {
        if (end - p >= 16 && outEnd - out >= 8) {
            const uint64_t high = Load8(p) & kHighBits;
            if (high == 0 && (Load8(p + 8) & kHighBits) == 0) {
                const size_t run = 16 + AsciiRun(p + 16, end);
                for (size_t i = 0; i < run; ++i)
                    out[i] = static_cast<wchar_t>(p[i]);
                out += run;
                p += run;
                continue;
            }
            for (int k = 0; k < 8; ++k)
                out[k] = static_cast<wchar_t>(p[k]);
            const unsigned ascii = high == 0 ? 8u : FirstHighByte(high, p);
            p += ascii;
            out += ascii;
            if (ascii == 8)
                continue;
        } else if (*p < 0x80) {
            *out++ = static_cast<wchar_t>(*p++);
            continue;
        }
        char32_t cp;
        p += DecodeUtf8(p, end, cp);
        if (cp == kIllFormed)
            return false;
        out = PutWide(out, cp);
    }
    return true;
}

// UTF-8 bytes of [p, end) if it is well-formed wide text: 1 to 4 by value, and 2 for each
// surrogate (a pair gives 4). Branch-free, so the compiler can vectorise it; each chunk of 2^28
// units sums in 32 bits (at most 4 * 2^28 = 2^30), which keeps the vectors wide.
uint64_t CountUtf8IfWellFormed(const wchar_t* p, const wchar_t* end) {
    constexpr size_t kChunk = size_t{1} << 28;
    uint64_t bytes = 0;
    while (p < end) {
        const size_t n =
            static_cast<size_t>(end - p) < kChunk ? static_cast<size_t>(end - p) : kChunk;
        uint32_t sum = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t u = UnitValue(p[i]);
            sum += 1u + (u >= 0x80) + (u >= 0x800) + (u >= 0x10000) - ((u & 0xFFFFF800u) == 0xD800);
        }
        bytes += sum;
        p += n;
    }
    return bytes;
}

// Writes the UTF-8 form of [p, end) into out (room for what CountUtf8IfWellFormed gave); false at
// the first ill-formed piece, as WriteWideIfWellFormed.
bool WriteUtf8IfWellFormed(char* out, const wchar_t* p, const wchar_t* end) {
    WriteSink<Utf8Out> sink{out};
    return Walk<DecodeWide, IllFormed::kStop>(p, end, sink);
}

// ---- The raw pair

// The unit at p as IMOS_RawWToUtf8 encodes it, in cp: the unit itself, surrogate halves
// included, unless no UTF-8 sequence can carry it. Takes one unit; never ill-formed.
size_t DecodeRawUnit(const wchar_t* p, const wchar_t*, char32_t& cp) {
    const uint32_t u = UnitValue(*p);
    cp = u <= kMaxCodePoint ? u : kReplacement;
    return 1;
}

// The character at p (p < end) by the UTF-8 step: its length, and in cp the low 16 bits of its
// payload (a one-byte character gives its byte value). Never ill-formed, and one wide unit each.
size_t DecodeRaw(const Byte* p, const Byte* end, char32_t& cp) {
    const size_t avail = static_cast<size_t>(end - p);
    int multi = 0;
    // No step is longer than 6 bytes, so a longer remainder need not be counted.
    const int n = IMOS_NextUtf8(reinterpret_cast<const char*>(p),
                                avail < 6 ? static_cast<int>(avail) : 6, &multi);
    if (!multi) {
        cp = p[0];
        return 1;
    }
    // The lead byte keeps 5, 4, 3, 2 or 1 payload bits for a sequence of 2 to 6 bytes: at most
    // 1 + 5 * 6 = 31 bits in all, so the value fits 32 bits.
    uint32_t value = p[0] & (0x7Fu >> n);
    for (int k = 1; k < n; ++k)
        value = (value << 6) | (p[k] & 0x3Fu);
    cp = value & 0xFFFFu;
    return static_cast<size_t>(n);
}

// ---- Interning

IMPTR<char> EmptyView() { return IMPTR<char>(const_cast<char*>(IM_GetNullStr()), 0); }

IMPTR<char> ViewOf(const ImCachedText<char>& t) {
    return IMPTR<char>(const_cast<char*>(t.data), t.len);
}

// Length of a C string, or -1 when an int cannot count it.
template <class T>
int CStringLength(const T* s) {
    size_t n = 0;
    if constexpr (std::is_same_v<T, char>)
        n = std::strlen(s);
    else
        n = std::wcslen(s);
    return n <= static_cast<size_t>(INT_MAX) ? static_cast<int>(n) : -1;
}

}  // namespace

int IMOS_Utf8ToW(IMSTR<wchar_t>& out, IMPTR<char> in) {
    out.Free();
    const int n = TerminatedLength(in);
    if (n == 0)
        return 0;
    const Byte* begin = reinterpret_cast<const Byte*>(in.m_data);
    // Both counts are at most n (one unit per byte at most), so they fit an int. The guess is 0
    // only for text made of continuation bytes, which is ill-formed.
    const size_t guess = CountWideIfWellFormed(begin, begin + n);
    if (guess > 0) {
        if (!out.Alloc(static_cast<int>(guess)))
            return 0;
        if (WriteWideIfWellFormed(out.m_data, out.m_data + out.m_len, begin, begin + n))
            return out.m_len;
    }
    const uint64_t units = Count<DecodeUtf8, WideOut>(begin, begin + n);
    if (static_cast<uint64_t>(out.m_len) != units && !out.Alloc(static_cast<int>(units)))
        return 0;
    Write<DecodeUtf8, WideOut>(out.m_data, begin, begin + n);
    return out.m_len;
}

int IMOS_WToUtf8(IMSTR<char>& out, IMPTR<wchar_t> in) {
    out.Free();
    const int n = TerminatedLength(in);
    if (n == 0)
        return 0;
    // The guess is at least n; it can exceed an int's range while the exact count does not (an
    // ill-formed unit counts 4 in the guess and 3 as U+FFFD).
    const uint64_t guess = CountUtf8IfWellFormed(in.m_data, in.m_data + n);
    if (guess <= static_cast<uint64_t>(INT_MAX)) {
        if (!out.Alloc(static_cast<int>(guess)))
            return 0;
        if (WriteUtf8IfWellFormed(out.m_data, in.m_data, in.m_data + n))
            return out.m_len;
    }
    const uint64_t bytes = Count<DecodeWide, Utf8Out>(in.m_data, in.m_data + n);
    if (bytes > static_cast<uint64_t>(INT_MAX)) {
        out.Free();
        return 0;
    }
    if (static_cast<uint64_t>(out.m_len) != bytes && !out.Alloc(static_cast<int>(bytes)))
        return 0;
    Write<DecodeWide, Utf8Out>(out.m_data, in.m_data, in.m_data + n);
    return out.m_len;
}

int IMOS_RawWToUtf8(IMSTR<char>& out, IMPTR<wchar_t> in) {
    out.Free();
    const int n = TerminatedLength(in);
    if (n == 0)
        return 0;
    const uint64_t bytes = Count<DecodeRawUnit, Utf8Out>(in.m_data, in.m_data + n);
    if (bytes > static_cast<uint64_t>(INT_MAX) || !out.Alloc(static_cast<int>(bytes)))
        return 0;
    Write<DecodeRawUnit, Utf8Out>(out.m_data, in.m_data, in.m_data + n);
    return out.m_len;
}

int IMOS_RawUtf8ToW(IMSTR<wchar_t>& out, IMPTR<char> in) {
    out.Free();
    const int n = TerminatedLength(in);
    if (n == 0)
        return 0;
    const Byte* begin = reinterpret_cast<const Byte*>(in.m_data);
    const uint64_t units = Count<DecodeRaw, WideOut>(begin, begin + n);  // never more than n
    if (!out.Alloc(static_cast<int>(units)))
        return 0;
    Write<DecodeRaw, WideOut>(out.m_data, begin, begin + n);
    return out.m_len;
}

int IMOS_IsUtf8(const char* s) {
    if (s == nullptr)
        return 0;
    const Byte* p = reinterpret_cast<const Byte*>(s);
    const Byte* end = p + std::strlen(s);
    while (p < end) {
        p += AsciiRun(p, end);
        if (p == end)
            break;
        const size_t rest = static_cast<size_t>(end - p);
        int multi = 0;
        const int n = IMOS_NextUtf8(reinterpret_cast<const char*>(p),
                                    rest < 6 ? static_cast<int>(rest) : 6, &multi);
        if (multi && n >= 3)
            return 1;
        // A valid 2-byte sequence, or a byte taken as the first of a double-byte character: both
        // advance 2, and a character cut off by the end ends the scan.
        if (rest < 2)
            return 0;
        p += 2;
    }
    return 0;
}

ImUtf8Caches::ImUtf8Caches() = default;

ImUtf8Caches::~ImUtf8Caches() {
    for (const ImCachedText<char>& text : m_narrow)
        IM_FreeMemory(const_cast<char*>(text.data));
    for (const auto& entry : m_wide) {
        IM_FreeMemory(const_cast<wchar_t*>(entry.first.data));
        IM_FreeMemory(const_cast<char*>(entry.second.data));
    }
}

IMPTR<char> ImUtf8Caches::InternNarrow(const char* text, int len) {
    CImAutoLock guard(m_narrowLock);
    const ImCachedText<char> probe{text, len};
    const auto at = m_narrow.lower_bound(probe);
    if (at != m_narrow.end() && !m_narrow.key_comp()(probe, *at))
        return ViewOf(*at);
    IMSTR<char> copy;
    if (!copy.Assign(IMPTR<char>(const_cast<char*>(text), len)))
        return EmptyView();
    // The copy frees itself if the node allocation throws; it is handed over only once stored.
    const auto stored = m_narrow.insert(at, ImCachedText<char>{copy.m_data, copy.m_len});
    copy.Detach();
    return ViewOf(*stored);
}

IMPTR<char> ImUtf8Caches::InternWide(const wchar_t* text, int len) {
    CImAutoLock guard(m_wideLock);
    const ImCachedText<wchar_t> probe{text, len};
    const auto at = m_wide.lower_bound(probe);
    if (at != m_wide.end() && !m_wide.key_comp()(probe, at->first))
        return ViewOf(at->second);
    IMSTR<char> utf8;
    IMSTR<wchar_t> key;
    if (IMOS_WToUtf8(utf8, IMPTR<wchar_t>(const_cast<wchar_t*>(text), len)) == 0 ||
        !key.Assign(IMPTR<wchar_t>(const_cast<wchar_t*>(text), len)))
        return EmptyView();
    const auto stored = m_wide.emplace_hint(at, ImCachedText<wchar_t>{key.m_data, key.m_len},
                                            ImCachedText<char>{utf8.m_data, utf8.m_len});
    key.Detach();
    utf8.Detach();
    return ViewOf(stored->second);
}

IMPTR<char> IMOS_MakeUtf8(const char* s) {
    const int len = s ? CStringLength(s) : 0;
    return len > 0 ? ImOs_Utf8Caches().InternNarrow(s, len) : EmptyView();
}

IMPTR<char> IMOS_MakeUtf8(const wchar_t* s) {
    const int len = s ? CStringLength(s) : 0;
    return len > 0 ? ImOs_Utf8Caches().InternWide(s, len) : EmptyView();
}
