// IMOS_RawUtf8ToW and IMOS_IsUtf8 against models of the UTF-8 step, and the raw way back.
//
// Input: the text itself, copied into an exactly sized heap block (and, for IMOS_IsUtf8, a block
// of exactly the text and its terminator) so that a read past the end is caught. Checked on
// every input:
// - the holder is {null, 0} or terminated, and the result is its length;
// - the units are the model's: bytes before the first 0, stepped by lead-byte class (2 to 6
//   bytes, continuation bytes 0x80-0xBF, all inside the text), a valid sequence giving the low
//   16 bits of its payload and any other byte its own value;
// - the raw pair carries the units (up to a 0 unit, which an overlong form can make) through
//   IMOS_RawWToUtf8 and back unchanged;
// - IMOS_IsUtf8 agrees with a model of its scan.
#include "fuzz_wide_support.h"
#include "imos/imos_utf8.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using fuzz::Check;
using fuzz::CheckShape;

// Bytes of the character at p[0, rest) by the UTF-8 step; *multi when it is a valid sequence.
size_t Step(const uint8_t* p, size_t rest, bool* multi) {
    const uint8_t b = p[0];
    size_t n = 1;
    if (b >= 0xFC && b <= 0xFD)
        n = 6;
    else if (b >= 0xF8 && b <= 0xFB)
        n = 5;
    else if (b >= 0xF0 && b <= 0xF7)
        n = 4;
    else if (b >= 0xE0 && b <= 0xEF)
        n = 3;
    else if (b >= 0xC0 && b <= 0xDF)
        n = 2;
    *multi = false;
    if (n == 1 || n > rest)
        return 1;
    for (size_t k = 1; k < n; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF)
            return 1;
    *multi = true;
    return n;
}

std::vector<wchar_t> Model(const uint8_t* p, size_t n) {
    std::vector<wchar_t> units;
    for (size_t i = 0; i < n;) {
        bool multi = false;
        const size_t k = Step(p + i, n - i, &multi);
        uint64_t value = p[i];
        if (multi) {
            static const uint8_t kLeadBits[] = {0, 0, 5, 4, 3, 2, 1};
            value = p[i] & ((1u << kLeadBits[k]) - 1);
            for (size_t j = 1; j < k; ++j)
                value = value * 64 + (p[i + j] - 0x80);
        }
        units.push_back(static_cast<wchar_t>(value % 65536));
        i += k;
    }
    return units;
}

int IsUtf8Model(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        bool multi = false;
        const size_t k = Step(p + i, n - i, &multi);
        if (multi && k >= 3)
            return 1;
        if (i + 2 > n)
            return 0;
        i += 2;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20)
        return 0;
    const fuzz::Block<char> block(data, size);

    IMSTR<wchar_t> wide;
    const int units = IMOS_RawUtf8ToW(wide, block.View());
    CheckShape(wide, units);

    const size_t text = block.TextLength();
    const std::vector<wchar_t> expected = Model(data, text);
    Check(static_cast<size_t>(units) == expected.size());
    Check(units == 0 ||
          std::memcmp(wide.m_data, expected.data(), expected.size() * sizeof(wchar_t)) == 0);

    // Every unit is below 0x10000, so the raw encoder gives each its shortest form and the raw
    // decoder restores it; the trip ends at the first 0 unit.
    size_t kept = 0;
    while (kept < expected.size() && expected[kept] != 0)
        ++kept;
    IMSTR<char> utf8;
    CheckShape(utf8, IMOS_RawWToUtf8(utf8, wide));
    IMSTR<wchar_t> back;
    const int again = IMOS_RawUtf8ToW(back, utf8);
    CheckShape(back, again);
    Check(static_cast<size_t>(again) == kept);
    Check(again == 0 || std::memcmp(back.m_data, expected.data(), kept * sizeof(wchar_t)) == 0);

    const std::unique_ptr<char[]> cstring(new char[text + 1]);
    std::memcpy(cstring.get(), data, text);
    cstring[text] = 0;
    Check(IMOS_IsUtf8(cstring.get()) == IsUtf8Model(data, text));
    return 0;
}
