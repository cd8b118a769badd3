// IMOS_Utf8ToW against a table-driven model of the strict decoder, and the way back.
//
// Input: the UTF-8 text itself, copied into an exactly sized heap block so that a read past len
// is caught. Checked on every input:
// - the holder is {null, 0} or terminated, and the result is its length;
// - the units are the model's: bytes before the first 0, each well-formed sequence decoded,
//   each maximal ill-formed piece (a prefix of a well-formed sequence that breaks off, or a byte
//   that starts none) replaced by U+FFFD;
// - IMOS_WToUtf8 of the result gives the text back byte for byte when it was valid UTF-8, and
//   the model's re-encoding in any case.
#include "fuzz_wide_support.h"
#include "imos/imos_utf8.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using fuzz::Check;
using fuzz::CheckShape;

// The well-formed byte sequences: one row per lead-byte range, each byte's allowed range.
struct Row {
    int len;
    uint8_t lo[4];
    uint8_t hi[4];
};
const Row kRows[] = {
    {1, {0x00}, {0x7F}},
    {2, {0xC2, 0x80}, {0xDF, 0xBF}},
    {3, {0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}},
    {3, {0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}},
    {3, {0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}},
    {3, {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}},
    {4, {0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}},
    {4, {0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}},
    {4, {0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}},
};

// Code points of p[0, n), with *valid cleared when anything was replaced.
std::vector<char32_t> Model(const uint8_t* p, size_t n, bool* valid) {
    std::vector<char32_t> cps;
    *valid = true;
    size_t i = 0;
    while (i < n) {
        size_t best = 0;
        bool whole = false;
        for (const Row& row : kRows) {
            size_t k = 0;
            while (k < static_cast<size_t>(row.len) && i + k < n && p[i + k] >= row.lo[k] &&
                   p[i + k] <= row.hi[k])
                ++k;
            if (k == static_cast<size_t>(row.len)) {
                best = k;
                whole = true;
                break;
            }
            if (k > best)
                best = k;
        }
        if (!whole) {
            cps.push_back(0xFFFD);
            *valid = false;
            i += best ? best : 1;
            continue;
        }
        static const uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        char32_t cp = p[i] & kLeadMask[best];
        for (size_t k = 1; k < best; ++k)
            cp = (cp << 6) | (p[i + k] & 0x3F);
        cps.push_back(cp);
        i += best;
    }
    return cps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20)
        return 0;
    const fuzz::Block<char> block(data, size);

    IMSTR<wchar_t> wide;
    const int units = IMOS_Utf8ToW(wide, block.View());
    CheckShape(wide, units);

    const size_t text = block.TextLength();
    bool valid = false;
    const std::vector<char32_t> cps = Model(data, text, &valid);
    const std::vector<wchar_t> expected = fuzz::ToPlatformWide(cps);
    Check(static_cast<size_t>(units) == expected.size());
    Check(units == 0 ||
          std::memcmp(wide.m_data, expected.data(), expected.size() * sizeof(wchar_t)) == 0);

    IMSTR<char> back;
    const int bytes = IMOS_WToUtf8(back, wide);
    CheckShape(back, bytes);
    const std::vector<char> encoded = fuzz::Encode(cps);
    Check(static_cast<size_t>(bytes) == encoded.size());
    Check(bytes == 0 || std::memcmp(back.m_data, encoded.data(), encoded.size()) == 0);
    if (valid)
        Check(static_cast<size_t>(bytes) == text &&
              (bytes == 0 || std::memcmp(back.m_data, data, text) == 0));
    return 0;
}
