// IMOS_WToUtf8 against a model of the strict encoder, and the way back.
//
// Input: wide units, sizeof(wchar_t) bytes each (a trailing partial unit is dropped), copied
// into an exactly sized heap block so that a read past len is caught. Checked on every input:
// - the holder is {null, 0} or terminated, and the result is its length;
// - the bytes are the model's: units before the first 0, surrogate pairs and (with a 32-bit
//   wchar_t) single units up to U+10FFFF as their code points, every lone surrogate and every
//   unit above U+10FFFF as U+FFFD, each encoded in the shortest form;
// - the result is valid UTF-8, and IMOS_Utf8ToW of it gives the model's code points back.
#include "imos/imos_utf8.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

uint32_t Value(wchar_t c) { return static_cast<uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c)); }

std::vector<char32_t> Model(const wchar_t* p, size_t n) {
    std::vector<char32_t> cps;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t u = Value(p[i]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && Value(p[i + 1]) >= 0xDC00 && Value(p[i + 1]) <= 0xDFFF) {
            cps.push_back(0x10000 + ((u & 0x3FF) << 10) + (Value(p[i + 1]) & 0x3FF));
            ++i;
        } else if ((u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) {
            cps.push_back(0xFFFD);
        } else {
            cps.push_back(u);
        }
    }
    return cps;
}

std::vector<char> Encode(const std::vector<char32_t>& cps) {
    std::vector<char> s;
    for (char32_t cp : cps) {
        const int n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        static const uint8_t kLead[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
        s.push_back(static_cast<char>(kLead[n] | (cp >> (6 * (n - 1)))));
        for (int k = n - 2; k >= 0; --k)
            s.push_back(static_cast<char>(0x80 | ((cp >> (6 * k)) & 0x3F)));
    }
    return s;
}

std::vector<wchar_t> ToPlatformWide(const std::vector<char32_t>& cps) {
    std::vector<wchar_t> w;
    for (char32_t cp : cps) {
        if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
            w.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
            w.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            w.push_back(static_cast<wchar_t>(cp));
        }
    }
    return w;
}

template <class T>
void CheckShape(const IMSTR<T>& out, int result) {
    Check(result == out.m_len);
    Check(out.m_len >= 0);
    if (out.m_len == 0)
        Check(out.m_data == nullptr);
    else
        Check(out.m_data != nullptr && out.m_data[out.m_len] == T(0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t count = size / sizeof(wchar_t);
    if (count > 1u << 18)
        return 0;
    const std::unique_ptr<wchar_t[]> block(new wchar_t[count]);
    if (count > 0)
        std::memcpy(block.get(), data, count * sizeof(wchar_t));
    const int len = static_cast<int>(count);

    IMSTR<char> utf8;
    const int bytes = IMOS_WToUtf8(utf8, IMPTR<wchar_t>(block.get(), len));
    CheckShape(utf8, bytes);

    size_t text = 0;
    while (text < count && block[text] != 0)
        ++text;
    const std::vector<char32_t> cps = Model(block.get(), text);
    const std::vector<char> expected = Encode(cps);
    Check(static_cast<size_t>(bytes) == expected.size());
    Check(bytes == 0 || std::memcmp(utf8.m_data, expected.data(), expected.size()) == 0);

    IMSTR<wchar_t> back;
    const int units = IMOS_Utf8ToW(back, utf8);
    CheckShape(back, units);
    const std::vector<wchar_t> wide = ToPlatformWide(cps);
    Check(static_cast<size_t>(units) == wide.size());
    Check(units == 0 || std::memcmp(back.m_data, wide.data(), wide.size() * sizeof(wchar_t)) == 0);
    return 0;
}
