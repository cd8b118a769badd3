// Conversion between UTF-8 and the platform's wide text.
//
// Wide text is the platform's own encoding: UTF-16 where wchar_t has 16 bits, code points
// (UTF-32) where it has 32.
//
// Every converter reads its input view only up to the first 0 element within len, never past
// len. It frees the holder first and writes the result there, terminated; a conversion that
// produces nothing (null or empty input, a leading 0, no memory) leaves the holder {null, 0}.
// The return value is the length of the result in elements, 0 when it is empty.
//
// Invalid input never fails a conversion: each ill-formed piece becomes U+FFFD. In UTF-8, that is
// each maximal prefix of a well-formed sequence that breaks off (so E2 82 41 gives U+FFFD 'A'),
// and each byte that cannot start one; overlong forms, encoded surrogates and values above
// U+10FFFF are ill-formed. In wide text, a surrogate without its partner and a unit above
// U+10FFFF are ill-formed. The converters are reentrant.
#pragma once

#include "imobj/imdefs.h"
#include "imstructs.h"

// out = the wide form of the UTF-8 text in.
IMOBJ_API int IMOS_Utf8ToW(IMSTR<wchar_t>& out, IMPTR<char> in);
// out = the UTF-8 form of the wide text in. Surrogate pairs, and single units above U+FFFF,
// become one 4-byte sequence.
IMOBJ_API int IMOS_WToUtf8(IMSTR<char>& out, IMPTR<wchar_t> in);
