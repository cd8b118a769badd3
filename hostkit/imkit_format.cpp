// The kit's string formatter: one directive at a time, each checked before it takes a value.
//
// The text is built in memory of the library's tracked allocator, never on the host's heap, so
// running out of memory is a result (a null handle, or "" for ImKit_FormatValues) instead of an
// exception, and the allocator's failure hook reaches every step.
#include "imobj_hostkit/format.h"

#include "imobj_hostkit/escape.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Width and precision above this copy the directive as it stands. The bound keeps one
// directive's text small, not the whole output: "%4096d" is 6 bytes of format giving 4096 bytes,
// so a format can ask for about 680 times its own length. The output is therefore bounded by
// kMaxText below, and every step of its growth may fail.
constexpr int kMaxField = 4096;

// The longest text a format may give: a string value counts its length in an int. Text that
// would pass it, like text whose memory cannot be had, makes the whole format fail.
constexpr size_t kMaxText = static_cast<size_t>(INT_MAX);

// Room for the text of one printf conversion. With width and precision at most kMaxField, the
// longest is a float under "%.4096f": a sign, 39 integer digits (FLT_MAX is about 3.4e38), the
// point and kMaxField digits, 4137 bytes; integers give at most kMaxField digits and a sign or a
// "0x", %e and %a add an exponent of a few bytes to kMaxField digits.
constexpr size_t kMaxConversionText = kMaxField + 64;

// The text being built. Invariants: m_len <= m_cap <= kMaxText; m_data is m_inline (the usual
// short line needs no block) or a plain block of the tracked allocator of m_cap bytes. Once an
// append fails the buffer stays failed and drops every later append.
class TextBuffer {
public:
    TextBuffer() = default;
    ~TextBuffer() {
        if (m_data != m_inline)
            IM_FreeMemory(m_data);
    }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void Append(const char* text, size_t n) {
        if (n > 0 && Reserve(n)) {
            std::memcpy(m_data + m_len, text, n);
            m_len += n;
        }
    }
    void Append(char c) { Append(&c, 1); }
    void AppendRepeated(char c, size_t n) {
        if (n > 0 && Reserve(n)) {
            std::memset(m_data + m_len, c, n);
            m_len += n;
        }
    }
    void Fail() { m_failed = true; }
    bool Failed() const { return m_failed; }
    const char* Data() const { return m_data; }
    size_t Length() const { return m_len; }

private:
    // Room for n more bytes; false (the buffer failed) when the text would pass kMaxText or the
    // block cannot grow.
    bool Reserve(size_t n) {
        if (m_failed || n > kMaxText - m_len) {
            m_failed = true;
            return false;
        }
        const size_t need = m_len + n;
        if (need <= m_cap)
            return true;
        // No overflow: m_cap <= kMaxText = INT_MAX, so 2 * m_cap fits a size_t on every platform.
        size_t cap = 2 * m_cap;
        if (cap < need)
            cap = need;
        if (cap > kMaxText)
            cap = kMaxText;
        char* block = static_cast<char*>(IM_AllocMemory(static_cast<unsigned>(cap), nullptr, 0, 0));
        if (!block) {
            m_failed = true;
            return false;
        }
        std::memcpy(block, m_data, m_len);
        if (m_data != m_inline)
            IM_FreeMemory(m_data);
        m_data = block;
        m_cap = cap;
        return true;
    }

    char m_inline[256];
    char* m_data = m_inline;
    size_t m_len = 0;
    size_t m_cap = sizeof m_inline;
    bool m_failed = false;
};

// Where a format's values come from: count borrowed pointers (a null one reads as a null
// handle), or the elements of a set. Past the last value every read is a null handle.
class ValueSource {
public:
    ValueSource(const CImObj* const* values, int count)
        : m_values(values), m_count(values && count > 0 ? static_cast<size_t>(count) : 0) {}
    explicit ValueSource(CImObj set) : m_set(std::move(set)) {
        const int n = m_set.AttrCount();
        m_count = n > 0 ? static_cast<size_t>(n) : 0;
    }

    CImObj At(size_t i) {
        if (i >= m_count)
            return CImObj();
        if (!m_values)
            return m_set.AttrGet(CImObj(static_cast<int>(i)));
        return m_values[i] ? *m_values[i] : CImObj();
    }

private:
    const CImObj* const* m_values = nullptr;
    CImObj m_set;
    size_t m_count = 0;
};

enum class Length { None, Short, Long };

// The flags of a directive, as a set: printf reads each flag once, whatever the order.
enum : unsigned {
    kFlagLeft = 1u,
    kFlagSign = 2u,
    kFlagSpace = 4u,
    kFlagZero = 8u,
    kFlagAlternate = 16u,
};
constexpr char kFlagChars[] = "-+ 0#";  // in the order of the bits above

// One parsed directive: its parts, and the bytes of the format text it spans.
struct Directive {
    unsigned flags = 0;
    int width = -1;
    int precision = -1;
    Length length = Length::None;
    char conversion = 0;
    size_t size = 0;
};

// Reads a run of digits into *value; false when it is longer than kMaxField allows.
bool ReadField(const char*& p, int* value) {
    long n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        n = n * 10 + (*p++ - '0');
        if (n > kMaxField)
            return false;
    }
    *value = static_cast<int>(n);
    return true;
}

// Parses the directive at p (which points at '%'); false for one the formatter does not know.
bool ParseDirective(const char* p, Directive& d) {
    const char* start = p++;
    while (*p) {
        const char* flag = std::strchr(kFlagChars, *p);
        if (!flag)
            break;
        d.flags |= 1u << (flag - kFlagChars);
        ++p;
    }
    if (std::isdigit(static_cast<unsigned char>(*p)) && !ReadField(p, &d.width))
        return false;
    if (*p == '.') {
        ++p;
        if (!ReadField(p, &d.precision))
            return false;
    }
    if (p[0] == 'h') {
        p += p[1] == 'h' ? 2 : 1;
        d.length = Length::Short;
    } else if (p[0] == 'l') {
        p += p[1] == 'l' ? 2 : 1;
        d.length = Length::Long;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        p += 3;
        d.length = Length::Long;
    } else if (p[0] == 'z') {
        ++p;
    }
    if (!*p || !std::strchr("diuxXocspfFeEgGaA%", *p))
        return false;
    d.conversion = *p;
    d.size = static_cast<size_t>(p - start) + 1;
    return true;
}

// The printf spec for a directive with the given length modifier ("" or "ll") and conversion:
// at most '%', five flags, two fields of four digits, a point, "ll", the conversion and a 0.
struct Spec {
    char text[24];
};

Spec SpecOf(const Directive& d, const char* length, char conversion) {
    Spec spec;
    char* out = spec.text;
    *out++ = '%';
    for (int i = 0; kFlagChars[i]; ++i)
        if (d.flags & (1u << i))
            *out++ = kFlagChars[i];
    if (d.width >= 0)
        out += std::snprintf(out, 5, "%d", d.width);
    if (d.precision >= 0)
        out += std::snprintf(out, 6, ".%d", d.precision);
    while (*length)
        *out++ = *length++;
    *out++ = conversion;
    *out = 0;
    return spec;
}

template <class T>
void AppendPrintf(TextBuffer& out, const Spec& spec, T value) {
    char text[kMaxConversionText];
    const int n = std::snprintf(text, sizeof text, spec.text, value);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
        out.Fail();  // not reached with fields of at most kMaxField, see kMaxConversionText
        return;
    }
    out.Append(text, static_cast<size_t>(n));
}

// Every scalar has a text: when its ToStr gives none, memory ran out.
bool IsScalar(CImObj& v) {
    const IMOBJTYPE t = v.GetType();
    return t == IMOBJ_INT || t == IMOBJ_UINT || t == IMOBJ_FLOAT || t == IMOBJ_PARAM;
}

// %s: a string's own text, else its ToStr text; a null handle prints nothing.
void AppendString(TextBuffer& out, const Directive& d, CImObj v) {
    if (v.GetType() == IMOBJ_NULL)
        return;
    CImObj text = v.IsStrType() ? v : v.ToStr();
    if (text.IsNull() && IsScalar(v)) {
        out.Fail();
        return;
    }
    IMPTR<char> s = ImKit_StrView(text);
    size_t len = s.m_data && s.m_len > 0 ? static_cast<size_t>(s.m_len) : 0;
    if (d.precision >= 0 && len > static_cast<size_t>(d.precision))
        len = static_cast<size_t>(d.precision);
    const size_t pad = d.width > 0 && len < static_cast<size_t>(d.width)
                           ? static_cast<size_t>(d.width) - len
                           : 0;
    const bool left = (d.flags & kFlagLeft) != 0;
    if (!left)
        out.AppendRepeated(' ', pad);
    out.Append(s.m_data, len);
    if (left)
        out.AppendRepeated(' ', pad);
}

// The address %p shows: an object's own address, else the full parameter reading.
unsigned long long AddressOf(CImObj v) {
    return v.GetType() == IMOBJ_OBJ ? v.GetObjId() : v.GetParam();
}

void AppendDirective(TextBuffer& out, const Directive& d, CImObj v) {
    const bool wide = d.length == Length::Long;
    switch (d.conversion) {
    case 'd':
    case 'i':
        if (wide)
            AppendPrintf(out, SpecOf(d, "ll", 'd'), v.GetInt64());
        else
            AppendPrintf(out, SpecOf(d, "", 'd'), v.GetInt());
        break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        if (wide)
            AppendPrintf(out, SpecOf(d, "ll", d.conversion), v.GetUint64());
        else
            AppendPrintf(out, SpecOf(d, "", d.conversion), v.GetUint());
        break;
    case 'c': {
        char c = static_cast<char>(v.GetInt());
        if (c != 0)
            AppendPrintf(out, SpecOf(d, "", 'c'), static_cast<int>(c));
        break;
    }
    case 'p': AppendPrintf(out, SpecOf(d, "ll", 'x'), AddressOf(v)); break;
    case 's': AppendString(out, d, v); break;
    default: AppendPrintf(out, SpecOf(d, "", d.conversion), static_cast<double>(v.GetFloat()));
    }
}

// The expansion of format over values, appended to out; it stops at the first failed append.
void Expand(const char* format, ValueSource& values, TextBuffer& out) {
    if (!format)
        return;
    size_t next = 0;
    for (const char* p = format; *p && !out.Failed();) {
        const char* percent = std::strchr(p, '%');
        if (!percent) {
            out.Append(p, std::strlen(p));
            break;
        }
        out.Append(p, static_cast<size_t>(percent - p));
        Directive d;
        if (!ParseDirective(percent, d)) {
            out.Append('%');  // not a directive: it stands as written, from the next byte on
            p = percent + 1;
            continue;
        }
        p = percent + d.size;
        if (d.conversion == '%') {
            out.Append('%');
            continue;
        }
        AppendDirective(out, d, values.At(next++));
    }
}

// The built text as a string value; a null handle when the text failed or no string can be made.
CImObj StringValue(const TextBuffer& text) {
    if (text.Failed())
        return CImObj();
    return CImObj(IMPTR<char>(const_cast<char*>(text.Data()), static_cast<int>(text.Length())));
}

CImObj FormatFrom(const char* format, ValueSource&& values) {
    TextBuffer text;
    Expand(format, values, text);
    return StringValue(text);
}

}  // namespace

std::string ImKit_FormatValues(const char* format, const CImObj* const* values, int count) {
    TextBuffer text;
    ValueSource source(values, count);
    Expand(format, source, text);
    if (text.Failed())
        return std::string();
    try {
        return std::string(text.Data(), text.Length());
    } catch (const std::bad_alloc&) {
        return std::string();  // the host's heap refused the copy
    }
}

CImObj CImKitFormatter::Format(const char* format, CImObj args) {
    return args.IsSetType() ? FormatFrom(format, ValueSource(std::move(args)))
                            : FormatOne(format, std::move(args));
}

CImObj CImKitFormatter::FormatOne(const char* format, CImObj value) {
    const CImObj* one = &value;
    return FormatFrom(format, ValueSource(&one, 1));
}

CImObj CImKitFormatter::FormatTo(CImObj out, const char* format, CImObj args) {
    CImObj text = Format(format, args);
    if (text.IsNull())
        return text;  // no text: nothing is handed on
    IMPTR<char> s = ImKit_StrView(text);
    CImObT<IImBufWrite> writer(out);
    if (writer.IsNotNull())
        writer->Write(s.m_data, s.m_len);
    else
        CImObT<IImObjPrintInput>(out)->PrintText(s);
    return text;
}
