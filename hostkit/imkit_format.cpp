// The kit's string formatter: one directive at a time, each checked before it takes a value.
#include "imobj_hostkit/format.h"

#include "imobj_hostkit/escape.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Width and precision above this copy the directive as it stands: a format from the host cannot
// ask for an arbitrarily large output.
constexpr int kMaxField = 4096;

enum class Length { None, Short, Long };

// One parsed directive: its text (from '%' to the conversion, inclusive) and its parts.
struct Directive {
    std::string flags;
    int width = -1;
    int precision = -1;
    Length length = Length::None;
    char conversion = 0;
    size_t size = 0;  // bytes of the format text it spans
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
    while (*p && std::strchr("-+ 0#", *p))
        d.flags += *p++;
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

// The printf spec for a directive with the given length modifier and conversion.
std::string SpecOf(const Directive& d, const char* length, char conversion) {
    std::string spec = "%" + d.flags;
    if (d.width >= 0)
        spec += std::to_string(d.width);
    if (d.precision >= 0)
        spec += "." + std::to_string(d.precision);
    spec += length;
    spec += conversion;
    return spec;
}

template <class T>
void AppendPrintf(std::string& out, const std::string& spec, T value) {
    char small[64];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<size_t>(n));
}

// The text %s shows for a value: a string's own text, else its ToStr text.
std::string TextOf(CImObj v) {
    if (v.GetType() == IMOBJ_NULL)
        return std::string();
    CImObj text = v.IsStrType() ? v : v.ToStr();
    IMPTR<char> s = ImKit_StrView(text);
    return s.m_data && s.m_len > 0 ? std::string(s.m_data, static_cast<size_t>(s.m_len))
                                   : std::string();
}

// The address %p shows: an object's own address, else the full parameter reading.
unsigned long long AddressOf(CImObj v) {
    return v.GetType() == IMOBJ_OBJ ? v.GetObjId() : v.GetParam();
}

void AppendString(std::string& out, const Directive& d, CImObj v) {
    std::string text = TextOf(v);
    if (d.precision >= 0 && text.size() > static_cast<size_t>(d.precision))
        text.resize(static_cast<size_t>(d.precision));
    size_t pad = d.width > 0 && text.size() < static_cast<size_t>(d.width)
                     ? static_cast<size_t>(d.width) - text.size()
                     : 0;
    bool left = d.flags.find('-') != std::string::npos;
    if (!left)
        out.append(pad, ' ');
    out += text;
    if (left)
        out.append(pad, ' ');
}

void AppendDirective(std::string& out, const Directive& d, CImObj v) {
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

// The values of a Format argument: a set's elements, or the value itself.
std::vector<CImObj> ValuesOf(CImObj args) {
    std::vector<CImObj> values;
    if (args.IsSetType()) {
        int n = args.AttrCount();
        values.reserve(static_cast<size_t>(n > 0 ? n : 0));
        for (int i = 0; i < n; ++i)
            values.push_back(args.AttrGet(CImObj(i)));
    } else {
        values.push_back(args);
    }
    return values;
}

// A string value of text; a null handle for text longer than a string can hold.
CImObj StringValue(const std::string& text) {
    if (text.size() > static_cast<size_t>(INT_MAX))
        return CImObj();
    return CImObj(IMPTR<char>(const_cast<char*>(text.data()), static_cast<int>(text.size())));
}

}  // namespace

std::string ImKit_FormatValues(const char* format, const CImObj* const* values, int count) {
    std::string out;
    if (!format)
        return out;
    int next = 0;
    for (const char* p = format; *p;) {
        const char* percent = std::strchr(p, '%');
        if (!percent) {
            out += p;
            break;
        }
        out.append(p, static_cast<size_t>(percent - p));
        Directive d;
        if (!ParseDirective(percent, d)) {
            out += '%';  // not a directive: it stands as written, from the next byte on
            p = percent + 1;
            continue;
        }
        p = percent + d.size;
        if (d.conversion == '%') {
            out += '%';
            continue;
        }
        const CImObj* v = values && next < count ? values[next] : nullptr;
        ++next;
        AppendDirective(out, d, v ? *v : CImObj());
    }
    return out;
}

CImObj CImKitFormatter::Format(const char* format, CImObj args) {
    std::vector<CImObj> values = ValuesOf(args);
    std::vector<const CImObj*> pointers;
    pointers.reserve(values.size());
    for (const CImObj& v : values)
        pointers.push_back(&v);
    return StringValue(
        ImKit_FormatValues(format, pointers.data(), static_cast<int>(pointers.size())));
}

CImObj CImKitFormatter::FormatOne(const char* format, CImObj value) {
    const CImObj* one = &value;
    return StringValue(ImKit_FormatValues(format, &one, 1));
}

CImObj CImKitFormatter::FormatTo(CImObj out, const char* format, CImObj args) {
    CImObj text = Format(format, args);
    IMPTR<char> s = ImKit_StrView(text);
    CImObT<IImBufWrite> writer(out);
    if (writer.IsNotNull())
        writer->Write(s.m_data, s.m_len);
    else
        CImObT<IImObjPrintInput>(out)->PrintText(s);
    return text;
}
