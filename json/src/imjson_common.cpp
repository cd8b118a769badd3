/*
 * Holds what the reader and the writer have in common: filling error records, and checking or
 * repairing UTF-8. SetError finds a line and column by scanning the text from its start, a cost
 * paid only when an error is reported with a place. FirstInvalidUtf8 steps through a buffer with
 * DecodeUtf8, and AppendRepairedUtf8 calls it repeatedly to find the valid runs between bad bytes.
 */
#include "imjson_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace imjson {

void ClearError(ImJsonError* error) {
    if (error)
        *error = ImJsonError();
}

void SetError(ImJsonError* error, const char* text, size_t len, size_t offset,
              const char* format, ...) {
    if (!error)
        return;
    *error = ImJsonError();
    va_list args;
    va_start(args, format);
    std::vsnprintf(error->message, sizeof error->message, format, args);
    va_end(args);
    if (!text)
        return;
    if (offset > len)
        offset = len;
    error->offset = offset;
    int line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    error->line = line;
    error->column = static_cast<int>(offset - lineStart + 1);
}

int32_t DecodeUtf8(const unsigned char* s, size_t n, int* taken) {
    *taken = 1;
    unsigned char b = s[0];
    if (b < 0x80)
        return b;
    int extra = 0;
    int32_t cp = 0;
    int32_t least = 0;
    if ((b & 0xE0) == 0xC0) {
        extra = 1, cp = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, cp = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, cp = b & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    if (n < static_cast<size_t>(extra) + 1)
        return -1;
    for (int i = 1; i <= extra; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // least catches overlong forms: C0 80 yields 0, which is below 0x80. *taken is still 1 on this
    // path.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    *taken = extra + 1;
    return cp;
}

size_t FirstInvalidUtf8(const unsigned char* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        int taken = 0;
        if (DecodeUtf8(s + i, n - i, &taken) < 0)
            return i;
        i += static_cast<size_t>(taken);
    }
    return n;
}

void AppendRepairedUtf8(const unsigned char* s, size_t n, std::string& out) {
    size_t i = 0;
    while (i < n) {
        size_t bad = i + FirstInvalidUtf8(s + i, n - i);
        out.append(reinterpret_cast<const char*>(s + i), bad - i);
        if (bad == n)
            return;
        out.append("\xEF\xBF\xBD");
        // Only one byte is passed over, so a truncated E2 82 becomes two replacement characters.
        i = bad + 1;
    }
}

}  // namespace imjson
