// Conversion between UTF-8 and the platform's wide text, a UTF-8 detector and interned texts.
//
// Wide text is the platform's own encoding: UTF-16 where wchar_t has 16 bits, code points
// (UTF-32) where it has 32.
//
// Every converter reads its input view only up to the first 0 element within len, never past
// len. It frees the holder first and writes the result there, terminated; a conversion that
// produces nothing (null or empty input, a leading 0, no memory) leaves the holder {null, 0}.
// The return value is the length of the result in elements, 0 when it is empty.
//
// IMOS_Utf8ToW and IMOS_WToUtf8 are strict: each ill-formed piece becomes U+FFFD. In UTF-8, that
// is each maximal prefix of a well-formed sequence that breaks off (so E2 82 41 gives U+FFFD 'A'),
// and each byte that cannot start one; overlong forms, encoded surrogates and values above
// U+10FFFF are ill-formed. In wide text, a surrogate without its partner and a unit above
// U+10FFFF are ill-formed.
//
// The raw pair works on 16-bit units and validates little: IMOS_RawWToUtf8 encodes every unit on
// its own (surrogate halves included), IMOS_RawUtf8ToW decodes by the UTF-8 step of imos_str.h
// and keeps the low 16 bits of each value. They suit text that must pass through unchanged
// rather than be checked.
//
// Every function here is reentrant. IMOS_MakeUtf8 may be called from any thread.
#pragma once

#include "imobj/imdefs.h"
#include "imstructs.h"

// out = the wide form of the UTF-8 text in.
IMOBJ_API int IMOS_Utf8ToW(IMSTR<wchar_t>& out, IMPTR<char> in);
// out = the UTF-8 form of the wide text in. Surrogate pairs, and single units above U+FFFF,
// become one 4-byte sequence.
IMOBJ_API int IMOS_WToUtf8(IMSTR<char>& out, IMPTR<wchar_t> in);

// out = the UTF-8 form of in, each unit encoded on its own: below 0x80 one byte, below 0x800 two,
// up to 0xFFFF three (a surrogate half too, so a pair gives two 3-byte sequences), and a single
// unit from U+10000 to U+10FFFF (only a 32-bit wchar_t holds one) four. A unit above U+10FFFF
// (or negative, where wchar_t is signed) has no UTF-8 form and becomes U+FFFD.
IMOBJ_API int IMOS_RawWToUtf8(IMSTR<char>& out, IMPTR<wchar_t> in);
// out = one unit per character of in, stepping by the UTF-8 step of imos_str.h (lead bytes of 2
// to 6 bytes, continuation bytes 0x80-0xBF, nothing else checked). A valid sequence gives its
// payload bits cut to the low 16 bits (so F0 9F 98 80 gives 0xF600, whatever the width of
// wchar_t); any other byte is a character of its own and gives its byte value 0x01-0xFF.
IMOBJ_API int IMOS_RawUtf8ToW(IMSTR<wchar_t>& out, IMPTR<char> in);

// 1 when the C string s is judged UTF-8, else 0 (also for null). The scan steps over ASCII and
// over valid 2-byte sequences, and takes any other byte of 0x80 or above together with the byte
// after it as one character of a legacy double-byte encoding. It answers 1 at the first valid
// sequence of 3 or more bytes, and 0 when it reaches the end without one: pure ASCII, and text
// made only of 2-byte sequences, are not judged UTF-8.
IMOBJ_API int IMOS_IsUtf8(const char* s);

// Interned texts: views that stay valid, unchanged, until the library is unloaded. Equal texts
// give the same pointer. The texts are zero-terminated (m_data[m_len] == 0) and must never be
// written. Entries are never freed before unload, so intern recurring texts (names, keys), not
// arbitrary input.
//
// The copy of the C string s. Null or empty s, or a copy that cannot be allocated: the static
// empty string (IM_GetNullStr) with len 0.
IMOBJ_API IMPTR<char> IMOS_MakeUtf8(const char* s);
// The UTF-8 form (as IMOS_WToUtf8 makes it) of the wide C string s. Null or empty s, or a form
// that cannot be allocated: the static empty string with len 0; nothing is stored then.
// Both overloads throw std::bad_alloc (with their lock released) when a cache entry cannot be
// allocated; the cache is left as it was.
IMOBJ_API IMPTR<char> IMOS_MakeUtf8(const wchar_t* s);
