// C-string helpers and the exported empty view.
//
// NULLPTRA is a view of the static empty string (one 0 byte) with length 0: not null, but
// empty. IM_GetNullStr returns that same static empty string.
#pragma once

#include "imobj/imdefs.h"
#include "imstructs.h"

IMOBJ_API extern const IMPTR<char> NULLPTRA;

// Element count before the 0 element; 0 for null.
IMOBJ_API int IM_RawStrLen(const char* s);
IMOBJ_API int IM_RawStrLen(const wchar_t* s);
IMOBJ_API const char* IM_GetNullStr();
// 1 when p is null or points at a 0 byte.
IMOBJ_API int IM_IsNullStr(const char* p);
// p, or the static empty string when p is null.
IMOBJ_API const char* IM_GetSafeStr(const char* p);
