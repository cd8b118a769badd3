// The kit's hex dump: bytes to hex pairs and back.
#include "imobj_hostkit/hexdump.h"

#include "imobj_hostkit/escape.h"

#include <cctype>
#include <new>

namespace {

// Turns bytes into lowercase hex pairs separated by spaces, and parses hex text back into bytes.
// The std::string functions do the conversion and report an exhausted heap as an empty string or
// false; the CImKitHex methods wrap them for object values and turn those results into null
// handles.
int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string ImKit_ToHex(const void* data, int count) {
    static const char digits[] = "0123456789abcdef";
    const int length = ImKit_HexTextLength(count);
    if (!data || length <= 0)
        return std::string();
    const auto* bytes = static_cast<const unsigned char*>(data);
    try {
        std::string out;
        out.reserve(static_cast<size_t>(length));
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                out += ' ';
            out += digits[bytes[i] >> 4];
            out += digits[bytes[i] & 0x0f];
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

bool ImKit_FromHex(const char* text, size_t length, std::string& bytes) {
    if (!text)
        return false;
    size_t i = 0;
    // The prefix counts only at the very start; after leading whitespace its 'x' fails as a
    // non-digit.
    if (length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        i = 2;
    try {
        std::string out;
        // The pending first digit of a pair, or -1. Whitespace leaves it alone, so "4 1" still
        // gives the byte 0x41.
        int high = -1;
        for (; i < length; ++i) {
            const char c = text[i];
            if (std::isspace(static_cast<unsigned char>(c)))
                continue;
            const int v = DigitValue(c);
            if (v < 0)
                return false;
            if (high < 0) {
                high = v;
            } else {
                out += static_cast<char>(high << 4 | v);
                high = -1;
            }
        }
        // A digit without a partner fails, and so does text with no digits, such as "0x".
        if (high >= 0 || out.empty())
            return false;
        // The caller's string changes only on success.
        bytes.swap(out);
        return true;
    } catch (const std::bad_alloc&) {
        return false;  // the host's heap cannot hold the bytes
    }
}

CImObj CImKitHex::ToHex(const void* data, int count) {
    std::string text = ImKit_ToHex(data, count);
    if (text.empty())
        return CImObj();
    // text.size() == ImKit_HexTextLength(count) <= INT_MAX.
    return CImObj(IMPTR<char>(const_cast<char*>(text.data()), static_cast<int>(text.size())));
}

CImObj CImKitHex::FromHex(CImObj value) {
    IMPTR<char> text;
    // A buffer's bytes are read as hex characters, not as data to convert.
    if (value.IsBufType()) {
        CImObT<IImBuf> buf(value);
        text = IMPTR<char>(reinterpret_cast<char*>(buf->GetData()), buf->GetSize());
        if (!text.m_data)
            return CImObj();
    } else {
        text = ImKit_StrView(value);
    }
    std::string bytes;
    if (!ImKit_FromHex(text.m_data, static_cast<size_t>(text.m_len > 0 ? text.m_len : 0), bytes))
        return CImObj();
    return ImObj_CoreLib().NewBuf(static_cast<int>(bytes.size()), bytes.data());
}
