// IMOS_RawWToUtf8 against a model of the unit-by-unit encoder, and the raw way back.
//
// Input: wide units, sizeof(wchar_t) bytes each (a trailing partial unit is dropped), copied
// into an exactly sized heap block so that a read past len is caught. Checked on every input:
// - the holder is {null, 0} or terminated, and the result is its length;
// - the bytes are the model's: units before the first 0, each encoded on its own in the shortest
//   bit layout for its value (surrogate halves as 3-byte sequences, single units up to U+10FFFF
//   in 4 bytes), units above U+10FFFF as U+FFFD;
// - IMOS_RawUtf8ToW of the result gives one unit per input unit: its value (U+FFFD for one above
//   U+10FFFF) cut to the low 16 bits.
#include "fuzz_wide_support.h"
#include "imos/imos_utf8.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using fuzz::Check;
using fuzz::CheckShape;
using fuzz::Value;

uint32_t Encoded(wchar_t c) { return Value(c) > 0x10FFFF ? 0xFFFD : Value(c); }

std::vector<char> Model(const wchar_t* p, size_t n) {
    std::vector<char> s;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = Encoded(p[i]);
        if (v < 0x80) {
            s.push_back(static_cast<char>(v));
        } else if (v < 0x800) {
            s.push_back(static_cast<char>(0xC0 + v / 64));
            s.push_back(static_cast<char>(0x80 + v % 64));
        } else if (v < 0x10000) {
            s.push_back(static_cast<char>(0xE0 + v / 4096));
            s.push_back(static_cast<char>(0x80 + v / 64 % 64));
            s.push_back(static_cast<char>(0x80 + v % 64));
        } else {
            s.push_back(static_cast<char>(0xF0 + v / 262144));
            s.push_back(static_cast<char>(0x80 + v / 4096 % 64));
            s.push_back(static_cast<char>(0x80 + v / 64 % 64));
            s.push_back(static_cast<char>(0x80 + v % 64));
        }
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t count = size / sizeof(wchar_t);
    if (count > 1u << 18)
        return 0;
    const fuzz::Block<wchar_t> block(data, size);

    IMSTR<char> utf8;
    const int bytes = IMOS_RawWToUtf8(utf8, block.View());
    CheckShape(utf8, bytes);

    const size_t text = block.TextLength();
    const std::vector<char> expected = Model(block.Data(), text);
    Check(static_cast<size_t>(bytes) == expected.size());
    Check(bytes == 0 || std::memcmp(utf8.m_data, expected.data(), expected.size()) == 0);

    IMSTR<wchar_t> back;
    const int units = IMOS_RawUtf8ToW(back, utf8);
    CheckShape(back, units);
    Check(static_cast<size_t>(units) == text);
    for (size_t i = 0; i < text; ++i)
        Check(Value(back.m_data[i]) == (Encoded(block.Data()[i]) & 0xFFFF));
    return 0;
}
