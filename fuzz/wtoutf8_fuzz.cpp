// IMOS_WToUtf8 against a model of the strict encoder, and the way back.
//
// Input: wide units, sizeof(wchar_t) bytes each (a trailing partial unit is dropped), copied
// into an exactly sized heap block so that a read past len is caught. Checked on every input:
// - the holder is {null, 0} or terminated, and the result is its length;
// - the bytes are the model's: units before the first 0, surrogate pairs and (with a 32-bit
//   wchar_t) single units up to U+10FFFF as their code points, every lone surrogate and every
//   unit above U+10FFFF as U+FFFD, each encoded in the shortest form;
// - the result is valid UTF-8, and IMOS_Utf8ToW of it gives the model's code points back.
#include "fuzz_wide_support.h"
#include "imos/imos_utf8.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using fuzz::Check;
using fuzz::CheckShape;
using fuzz::Value;

std::vector<char32_t> Model(const wchar_t* p, size_t n) {
    std::vector<char32_t> cps;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t u = Value(p[i]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && Value(p[i + 1]) >= 0xDC00 &&
            Value(p[i + 1]) <= 0xDFFF) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t count = size / sizeof(wchar_t);
    if (count > 1u << 18)
        return 0;
    const fuzz::Block<wchar_t> block(data, size);

    IMSTR<char> utf8;
    const int bytes = IMOS_WToUtf8(utf8, block.View());
    CheckShape(utf8, bytes);

    const size_t text = block.TextLength();
    const std::vector<char32_t> cps = Model(block.Data(), text);
    const std::vector<char> expected = fuzz::Encode(cps);
    Check(static_cast<size_t>(bytes) == expected.size());
    Check(bytes == 0 || std::memcmp(utf8.m_data, expected.data(), expected.size()) == 0);

    IMSTR<wchar_t> back;
    const int units = IMOS_Utf8ToW(back, utf8);
    CheckShape(back, units);
    const std::vector<wchar_t> wide = fuzz::ToPlatformWide(cps);
    Check(static_cast<size_t>(units) == wide.size());
    Check(units == 0 || std::memcmp(back.m_data, wide.data(), wide.size() * sizeof(wchar_t)) == 0);
    return 0;
}
