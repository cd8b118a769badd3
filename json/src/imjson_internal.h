// Pieces shared by the reader and the writer: error reports and UTF-8 decoding.
#pragma once

#include "imobj_json/imjson.h"

#include <cstdint>
#include <string>

#define IMJSON_LOCAL __attribute__((visibility("hidden")))

namespace imjson {

// Fills error (when not null) with the message and the place of offset in text: line and
// column count from 1, columns in bytes. text may be null for errors with no place (writing).
IMJSON_LOCAL void SetError(ImJsonError* error, const char* text, size_t len, size_t offset,
                           const char* format, ...) __attribute__((format(printf, 5, 6)));
IMJSON_LOCAL void ClearError(ImJsonError* error);

// Decodes one UTF-8 sequence at s[0, n): the code point and the bytes it takes. An invalid or
// truncated sequence (overlong, a surrogate, above U+10FFFF) gives -1 with 1 byte taken.
IMJSON_LOCAL int32_t DecodeUtf8(const unsigned char* s, size_t n, int* taken);

// The offset of the first invalid UTF-8 sequence in [s, s + n), or n when there is none.
IMJSON_LOCAL size_t FirstInvalidUtf8(const unsigned char* s, size_t n);

// Appends [s, s + n) to out with every invalid sequence replaced by U+FFFD.
IMJSON_LOCAL void AppendRepairedUtf8(const unsigned char* s, size_t n, std::string& out);

// The JSON text of value with the options (null: the defaults) in text; false with the error
// filled.
IMJSON_LOCAL bool WriteText(const CImObj& value, const ImJsonWriteOptions* options,
                            ImJsonError* error, std::string& text);

// The depth limit an option asks for, within [1, IMJSON_DEPTH_LIMIT].
inline int ClampDepth(int asked) {
    return asked < 1 ? 1 : asked > IMJSON_DEPTH_LIMIT ? IMJSON_DEPTH_LIMIT : asked;
}

}  // namespace imjson
