// Text escapes for one-line output.
#include "imobj_hostkit/escape.h"

#include <cstdio>

// Makes text fit on one line by writing control bytes and backslashes as escapes, while bytes from
// 0x80 up pass through unchanged, so UTF-8 stays readable. ImKit_Escape runs the same loop with
// quotes escaped too, and ImKit_StrView supplies a value's characters with their length.
void ImKit_AppendEscaped(std::string& out, const char* text, size_t length, bool quote) {
    if (!text)
        return;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"':
            if (quote)
                out += '\\';
            out += '"';
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

std::string ImKit_Escape(const char* text, size_t length) {
    std::string out;
    ImKit_AppendEscaped(out, text, length, true);
    return out;
}

IMPTR<char> ImKit_StrView(CImObj& value) {
    IMPTR<char> s = value.GetStr();
    int n = value.GetStrLen();
    // The smaller length wins: GetStrLen 3 with m_len 5 views 3 characters.
    return s.m_data && n > 0 ? IMPTR<char>(s.m_data, n < s.m_len ? n : s.m_len) : IMPTR<char>();
}
