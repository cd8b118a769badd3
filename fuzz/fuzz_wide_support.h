// Shared pieces of the UTF-8 and wide-text fuzz targets: the holder's shape and the models'
// encoders for code points.
#pragma once

#include "fuzz_support.h"
#include "imstructs.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace fuzz {

// The unsigned value of a wide unit.
inline uint32_t Value(wchar_t c) {
    return static_cast<uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c));
}

// The holder is {null, 0} or terminated, and result is its length.
template <class T>
void CheckShape(const IMSTR<T>& out, int result) {
    Check(result == out.m_len);
    Check(out.m_len >= 0);
    if (out.m_len == 0)
        Check(out.m_data == nullptr);
    else
        Check(out.m_data != nullptr && out.m_data[out.m_len] == T(0));
}

// Scalar values in their shortest UTF-8 form.
inline std::vector<char> Encode(const std::vector<char32_t>& cps) {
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

// Scalar values in the platform's wide encoding (surrogate pairs where wchar_t has 16 bits).
inline std::vector<wchar_t> ToPlatformWide(const std::vector<char32_t>& cps) {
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

}  // namespace fuzz
