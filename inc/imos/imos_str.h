// C-string helpers, the exported empty view and the text functions over IMPTR<char> views.
//
// Conventions shared by every function here:
// - Nothing is owned or kept: views passed in are borrowed for the call. Views returned, and the
//   views that IMOS_Split and IMOS_Replace put into a list, point into the caller's text (or into
//   the caller's pattern arrays) and live as long as that text does.
// - Empty input ({null, 0}, a null pointer with a length, a negative length) is never an error:
//   it gets the neutral answer that each line below names. No function reads past a view's
//   m_len; texts need not be terminated.
// - "Text" means the elements before the first 0 element inside m_len. Functions that say "all
//   len bytes" look at embedded 0 bytes too.
// - Bytes compare as signed 8-bit values, so bytes 0x80-0xFF sort before ASCII. Case folding is
//   ASCII only (A-Z <-> a-z); a noCase argument folds when it is non-zero.
// - A pattern list (const IMPTR<char>*) is an array ended by the first entry whose m_data is null
//   or whose m_len <= 0.
// - UTF-8 step: a lead byte below 0x80 is 1 byte, 0xC0-0xDF 2, 0xE0-0xEF 3, 0xF0-0xF7 4,
//   0xF8-0xFB 5, 0xFC-0xFD 6, any other byte 1. A sequence counts as one character only when its
//   following bytes all lie inside the view and are in 0x80-0xBF; otherwise its lead byte is a
//   character of its own. Scans that step this way never stop inside a valid sequence.
// - Functions that fill an IMSTR build the result first and then replace the holder's old block,
//   so their inputs may be views into that holder; on failure the holder is {null, 0}.
// - Every function is reentrant. Only the in-place functions (IMOS_ToLower/ToUpper on a view,
//   the byte IMOS_Replace, IMOS_TrimFloat) write to their input.
#pragma once

#include "imobj/imdefs.h"
#include "imstructs.h"

// A view of the static empty string: not null, but empty (m_len 0).
IMOBJ_API extern const IMPTR<char> NULLPTRA;

// Element count before the 0 element; 0 for null.
IMOBJ_API int IM_RawStrLen(const char* s);
// As above, for wide text.
IMOBJ_API int IM_RawStrLen(const wchar_t* s);
// The static empty string (one 0 byte), the same one NULLPTRA views. Never written.
IMOBJ_API const char* IM_GetNullStr();
// 1 when p is null or points at a 0 byte.
IMOBJ_API int IM_IsNullStr(const char* p);
// p, or the static empty string when p is null.
IMOBJ_API const char* IM_GetSafeStr(const char* p);

// ---- Characters and case --------------------------------------------------------------------

// c with A-Z mapped to a-z (a-z to A-Z); every other value unchanged.
IMOBJ_API char IMOS_ToLower(char c);
// As IMOS_ToLower, mapping a-z to A-Z.
IMOBJ_API char IMOS_ToUpper(char c);
// Converts all len bytes of s in place (embedded 0 bytes included); an empty s is left alone.
IMOBJ_API void IMOS_ToLower(IMPTR<char>& s);
// As IMOS_ToLower, to upper case.
IMOBJ_API void IMOS_ToUpper(IMPTR<char>& s);
// 0 when any of the len bytes is in A-Z (a-z), else 1; 1 for an empty view.
IMOBJ_API int IMOS_IsAllLower(IMPTR<char> s);
// As IMOS_IsAllLower, for a-z: 1 when no byte is lower case.
IMOBJ_API int IMOS_IsAllUpper(IMPTR<char> s);
// 1 when c occurs in the text of set, else 0 (so 0 for c == 0 and for an empty set).
IMOBJ_API int IMOS_IsMatch(char c, IMPTR<char> set);
// Replaces every byte equal to from (all len bytes) by to, in place; the number replaced.
IMOBJ_API int IMOS_Replace(IMPTR<char>& s, char from, char to);
// Copies min(len, size - 1) bytes of s into buf and terminates it; an empty s writes "". buf null
// or size <= 0: nothing is written. The number of bytes copied, terminator not counted.
IMOBJ_API int IMOS_PtrAToBuf(IMPTR<char> s, char* buf, int size);

// ---- Comparison -----------------------------------------------------------------------------

// -1, 0 or 1. An empty view sorts before every non-empty one and equals another empty one; a
// prefix sorts before the longer text; bytes compare signed. IMOS_Stricmp folds A-Z first.
IMOBJ_API int IMOS_Strcmp(IMPTR<char> a, IMPTR<char> b);
// As IMOS_Strcmp, with A-Z folded to a-z first.
IMOBJ_API int IMOS_Stricmp(IMPTR<char> a, IMPTR<char> b);

// Modes of IMOS_CompareX. A positive mode n matches an entry whose first n bytes equal s's first
// n bytes (both texts must have n bytes before any 0 byte or end).
enum : int {
    IMOS_CMP_ANY = 0,      // the first entry matches at once
    IMOS_CMP_SUSED = -1,   // s is used up: s's text is a prefix of the entry
    IMOS_CMP_PREFIX = -2,  // the entry is used up: the entry's text is a prefix of s
    IMOS_CMP_SLEN = -3,    // the first len(s) bytes match: as mode len(s)
};
// Index of the first list entry that matches s in mode, -1 when none, when s is empty or when the
// mode is below -3. For the modes -1 and -2 the end of a view counts as its terminating 0.
// A null list is an internal-check failure ("pDst == NULL") answered with -1.
IMOBJ_API int IMOS_CompareX(IMPTR<char> s, const IMPTR<char>* list, int noCase, int mode);

// ---- Search ---------------------------------------------------------------------------------

// Index of the first (last) byte equal to c among all len bytes; -1 when none or s is empty.
IMOBJ_API int IMOS_Find(IMPTR<char> s, char c, int noCase);
// As IMOS_Find, for the last such byte.
IMOBJ_API int IMOS_RevFind(IMPTR<char> s, char c, int noCase);
// Steps through s by UTF-8 characters and compares each character's first byte with the text of
// set. inSet == 0: index of the first character not in set; inSet != 0: of the first one in set.
// A 0 byte stops the scan and its index is the answer in both modes; -1 when the scan runs to
// the end. s empty: -1. set empty: 0 for inSet == 0, -1 otherwise.
IMOBJ_API int IMOS_FindMatch(IMPTR<char> s, IMPTR<char> set, int inSet);
// Position of the first tag (a prefix match of a tag's text) found at a character boundary of s
// outside the skipped spans, -1 when none; *which (when given) gets the tag's index, -1 when none.
// At each position skips are tried first: a matching skip entry moves the scan past its text.
// Pattern entries are cut at their first 0 byte, and an entry whose text is empty never matches.
// s empty or tags null are internal-check failures ("src.IsEmpty()", "pTags == NULL").
IMOBJ_API int IMOS_Find(IMPTR<char> s, const IMPTR<char>* tags, const IMPTR<char>* skips,
                        int noCase, int* which);
// Length in bytes of the character at p by the UTF-8 step (never more than len). *multi (when
// given) is 1 only for a valid sequence of 2 or more bytes. p null or len <= 0: 0, *multi = 0.
IMOBJ_API int IMOS_NextUtf8(const char* p, int len, int* multi);

// ---- Editing and cutting --------------------------------------------------------------------

// The text of s (cut at its first 0 byte) without leading characters whose first byte is in
// left (stepping by UTF-8 characters) and trailing bytes in right (stepping by bytes). An empty
// set trims nothing on its side. {null, 0} when s is empty or everything is trimmed.
IMOBJ_API const IMPTR<char> IMOS_Trim(IMPTR<char> s, IMPTR<char> left, IMPTR<char> right);
// A decimal text without the trailing zeros of its fraction: 1.500 -> 1.5, 1.000 and 1. -> 1.
// When the point is the first byte and only zeros follow, s's first byte is overwritten with '0'
// and the result is that one byte (.00 -> 0). A text without '.', or whose fraction holds
// anything but digits (an exponent, a suffix), is returned unchanged. Looks at the text of s.
IMOBJ_API IMPTR<char> IMOS_TrimFloat(IMPTR<char> s);

// Flags of IMOS_Split.
enum : unsigned {
    IMOS_SPLIT_SEPS = 0x01,      // append the text of s that each separator matched
    IMOS_SPLIT_PIECES = 0x02,    // append the non-empty pieces between separators
    IMOS_SPLIT_TRIM = 0x04,      // trim pieces with "\r\n\t "; keep those the trim empties
    IMOS_SPLIT_PATTERNS = 0x10,  // append the separator entry itself (a view into seps)
    IMOS_SPLIT_TRIMSEPS = 0x20,  // trim matched separator text; drop it when nothing is left
};
// Replaces out's content: cuts the text of s (up to its first 0 byte) at the separators of seps
// and puts views into s (or into seps) into out as the flags say, in text order. out's old nodes
// are reused for the new views (positions into the old content keep no meaning) and the ones left
// over are removed, so splitting into the same list again does not allocate. At each separator the
// piece before it, then the matched text, then the entry. Separators are looked for at UTF-8
// character boundaries only, in list order (an earlier entry wins over a longer later one); an
// entry is cut at its first 0 byte, and one whose text is empty never matches. With limit != -1
// no more than limit separators are taken (a negative limit other than -1 takes none). Returns
// the number of views appended; a failed node allocation empties out and returns 0.
IMOBJ_API int IMOS_Split(IMList<IMPTR<char>>& out, IMPTR<char> s, const IMPTR<char>* seps,
                         unsigned flags, int noCase, int limit);

// Flags of IMOS_Connect.
enum : unsigned {
    IMOS_CONNECT_SEPLAST = 0x01,   // the separator also follows the last part
    IMOS_CONNECT_SEPFIRST = 0x02,  // the separator also comes first
};
// Joins all len bytes of each part, with the text of sep between parts (and first or last as the
// flags say), into one new block in out. A total of 0 bytes, a total longer than an int can count
// or a failed allocation leaves out {null, 0}. Parts and sep may view out's old block. Returns
// out's new length.
IMOBJ_API int IMOS_Connect(IMSTR<char>& out, IMList<IMPTR<char>>& parts, IMPTR<char> sep,
                           unsigned flags);

// Replaces each node's view that equals an entry of what (IMOS_Stricmp when noCase, else
// IMOS_Strcmp; the first equal entry i wins) by with[i], or by NULLPTRA when with is null or has
// no entry i. Returns the number of nodes replaced; 0 when what is null.
IMOBJ_API int IMOS_Replace(IMList<IMPTR<char>>& parts, const IMPTR<char>* what,
                           const IMPTR<char>* with, int noCase);

// Free for IMSTR<char> and IMSTR<wchar_t>: releases the block, leaving {null, 0}.
IMOBJ_API void IMOS_FreeStrA(IMSTR<char>& s);
// As IMOS_FreeStrA, for wide text.
IMOBJ_API void IMOS_FreeStrW(IMSTR<wchar_t>& s);
