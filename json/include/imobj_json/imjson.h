// imobj_json: JSON text to values and values to JSON text, one call each way, from memory or a
// file. A library beside imobj (which never depends on it); it reads with simdjson's On-Demand
// API.
//
// Use:
//   CCoreInit runtime;
//   ImJsonError error;
//   CImObj doc = ImJson_ReadFile("settings.json", nullptr, &error);   // null on error
//   doc["volume"] = CImObj(7);
//   ImJsonWriteOptions pretty;
//   pretty.indent = 2;
//   ImJson_WriteFile(doc, "settings.json", &pretty, &error);
//
// Ownership: CImObj arguments are released by the callee; a CImObj result is the caller's.
// Nothing throws through these functions: every failure is a null result (or -1 / 0) and, when
// the caller passes one, an ImJsonError filled with the byte offset, the 1-based line and
// column (in bytes) and a message. Options may be null: the defaults below hold.
//
// Reading (JSON to values):
// - object -> an insertion-ordered map (ImObj_NewDict), or a string-keyed map with
//   stringKeyedMaps; a duplicate key keeps its first place and takes the last value (strict:
//   an error). Keys are texts, so a key with a \u0000 ends at that byte (strict: an error), and
//   the empty key "" is read but has no place in a map, which keeps no empty key.
// - array -> an array (IImArray); string -> a string object, or a byte buffer of its bytes when
//   it holds a \u0000 (library strings end at their first 0 byte; strict: an error); "" is the
//   shared empty string.
// - true, false, null -> ImObj_True(), ImObj_False(), ImObj_Null().
// - An integer in the 32-bit signed range -> IMOBJ_INT; one that fits only 32 bits unsigned ->
//   IMOBJ_UINT; one that fits 64 bits signed -> a 64-bit integer object; every other number ->
//   a Double, correctly rounded ([2^63, 2^64) and wider integers too; strict: an integer
//   outside the 64-bit signed range is an error). A number too large for a double is an error;
//   one too small reads as 0 with its sign.
// - Invalid UTF-8 is an error, or each invalid sequence becomes U+FFFD with replaceInvalidUtf8
//   (offsets then count in the repaired text, whose lengths may differ).
// - Nesting deeper than maxDepth (default 512, at most IMJSON_DEPTH_LIMIT) is an error.
//
// Writing (values to JSON, compact or indented by `indent` spaces per level):
// - null handles, null objects and ImObj_Null() -> null; Booleans -> true / false.
// - IMOBJ_INT and 64-bit integer objects -> signed decimal (the 64-bit object keeps no sign flag,
//   so it is written signed); IMOBJ_UINT -> unsigned decimal.
// - Double -> the shortest text that reads back to the same double, with ".0" added to an
//   integral one so that it reads back as a Double; an IMOBJ_FLOAT -> the shortest text of the
//   float, likewise. Infinity and NaN have no JSON form: an error (nullForUnsupported: null).
// - strings -> JSON strings: quote, backslash and control bytes escaped, other bytes as UTF-8
//   (asciiOnly: every non-ASCII character as \u escapes, surrogate pairs above U+FFFF); an
//   invalid UTF-8 sequence is written as U+FFFD.
// - lists, sets and arrays -> arrays; string-keyed maps and insertion-ordered maps -> objects in
//   their own order; integer-keyed maps -> objects with decimal keys.
// - byte buffers -> base64 strings (standard alphabet, padded).
// - a host extension object -> an object of its members (GetMembersMap's descriptors: numbers
//   and printed handles; CODE4, pointer and hidden members are left out) followed by its user
//   attributes.
// - references, function objects, parameters (IMOBJ_PARAM) and every other kind are an error
//   ("<kind> has no JSON form"), or null with nullForUnsupported.
// - A value met again inside itself (a cycle) is an error naming its path ("$.a[2]"); a value
//   shared twice elsewhere is written twice. Nesting deeper than maxDepth is an error.
//
// Threads: the functions share no state between threads; each thread may read and write its own
// values. Each thread keeps one parser and one text buffer for its reads, which grow to the
// largest text it has read and are freed when the thread ends.
#pragma once

#include "imobj/imobj.h"

#include <cstddef>

#if defined(_WIN32)
#if defined(IMJSON_BUILDING_LIBRARY)
#define IMJSON_API __declspec(dllexport)
#else
#define IMJSON_API __declspec(dllimport)
#endif
#else
// Marks the JSON library's exported functions.
#define IMJSON_API __attribute__((visibility("default")))
#endif

// The largest depth limit either direction accepts; larger settings are lowered to it. Each
// level takes one recursion of the walk: under 1 KB of stack in optimised builds (the full limit
// fits a 1 MB thread stack), up to about 3 KB under AddressSanitizer (4 MB).
#define IMJSON_DEPTH_LIMIT 1024
// The depth limit of the default options.
#define IMJSON_DEFAULT_DEPTH 512

// How text is read into values; the defaults accept standard JSON.
struct ImJsonReadOptions {
    // Deepest nesting of arrays and objects accepted (below 1 counts as 1, above
    // IMJSON_DEPTH_LIMIT as that limit); deeper text is an error.
    int maxDepth = IMJSON_DEFAULT_DEPTH;
    // Duplicate keys, \u0000 in strings and keys, and integers outside the 64-bit signed range
    // are errors.
    int strict = 0;
    // Objects become string-keyed maps (sorted) instead of insertion-ordered maps.
    int stringKeyedMaps = 0;
    // Invalid UTF-8 sequences become U+FFFD instead of an error.
    int replaceInvalidUtf8 = 0;
};

// How values are written as text; the defaults write compact, UTF-8 JSON.
struct ImJsonWriteOptions {
    // Spaces per level; 0 writes compact text on one line.
    int indent = 0;
    // Non-ASCII characters as \u escapes.
    int asciiOnly = 0;
    // Deepest nesting of containers written (clamped as for reading); deeper values fail the call.
    int maxDepth = IMJSON_DEFAULT_DEPTH;
    // Values with no JSON form are written as null instead of failing the call.
    int nullForUnsupported = 0;
};

// Where and why reading or writing failed.
struct ImJsonError {
    size_t offset = 0;  // bytes from the start of the text (reading); 0 for writing
    int line = 0;       // 1-based; 0 when no error, and for writing
    int column = 0;     // 1-based, in bytes
    // The error's text, 0-terminated; empty when there was no error.
    char message[200] = {0};
};

// The value of the JSON text [text, text + len); null on error.
IMJSON_API CImObj ImJson_Read(const char* text, size_t len, const ImJsonReadOptions* options,
                              ImJsonError* error);
// The value of a zero-terminated JSON text.
IMJSON_API CImObj ImJson_ReadStr(const char* text, const ImJsonReadOptions* options,
                                 ImJsonError* error);
// The value of the JSON file at path; an unreadable file is an error at offset 0.
IMJSON_API CImObj ImJson_ReadFile(const char* path, const ImJsonReadOptions* options,
                                  ImJsonError* error);

// The JSON text of value as a string object; null on error.
IMJSON_API CImObj ImJson_WriteStr(CImObj value, const ImJsonWriteOptions* options,
                                  ImJsonError* error);
// Writes the text and a terminating 0 into out when it fits in size bytes. The text's length
// (without the 0) either way, so a caller can size its buffer; -1 on error.
IMJSON_API long long ImJson_Write(CImObj value, char* out, size_t size,
                                  const ImJsonWriteOptions* options, ImJsonError* error);
// Appends the text to a data writer (IImDataWrite, such as the host kit's buffer writer); 1,
// or 0 on error or when the writer refused bytes.
IMJSON_API int ImJson_WriteTo(CImObj value, CImObj writer, const ImJsonWriteOptions* options,
                              ImJsonError* error);
// Writes the text to the file at path, replacing it; 1, or 0 on error.
IMJSON_API int ImJson_WriteFile(CImObj value, const char* path, const ImJsonWriteOptions* options,
                                ImJsonError* error);
