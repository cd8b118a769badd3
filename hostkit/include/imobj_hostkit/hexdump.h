// The kit's hex dump (module 7): bytes to hex text and back.
//
// ToHex(data, count) gives a string of lowercase hex pairs separated by single spaces
// ("de ad be ef"); no bytes (count <= 0 or null data), and more bytes than a string can show
// (IMKIT_HEX_MAX_BYTES, below), give a null handle. FromHex(value) reads
// the text of value (a string, or a buffer's bytes taken as text): an optional "0x" in front,
// then hex digits in either case with whitespace anywhere between them. It gives a byte buffer
// of the bytes read (made by the core library), or a null handle for text that holds no digit,
// an odd number of digits or any other character.
#pragma once

#include "imobj_hostkit/kitdefs.h"

#include <string>

// The kit's hex dump (module 7), as described above.
class IMKIT_API CImKitHex final : public CImKitModule<IImHex2Str> {
public:
    // A byte buffer of the bytes the text of value spells, as described above; null otherwise.
    CImObj FromHex(CImObj value) override;
    // A string of the count bytes at data as spaced hex pairs; null for no bytes or too many.
    CImObj ToHex(const void* data, int count) override;
};

// The most bytes whose hex text fits a string value: the text of count bytes is 3 * count - 1
// characters, and 3 * 715827882 - 1 = 2147483645 <= INT_MAX < 3 * 715827883 - 1.
constexpr int IMKIT_HEX_MAX_BYTES = 715827882;

// The length of the hex text of count bytes: 0 for count <= 0, -1 for more than
// IMKIT_HEX_MAX_BYTES. Checked before it multiplies, so no count overflows.
constexpr int ImKit_HexTextLength(int count) {
    return count <= 0 ? 0 : count > IMKIT_HEX_MAX_BYTES ? -1 : 3 * count - 1;
}

// The hex text of count bytes; empty for none, for more than IMKIT_HEX_MAX_BYTES (nothing is
// read then), and when the host's heap cannot hold the text.
IMKIT_API std::string ImKit_ToHex(const void* data, int count);
// The bytes that text spells; false (bytes untouched) for text that is not hex as described, and
// when the host's heap cannot hold the bytes.
IMKIT_API bool ImKit_FromHex(const char* text, size_t length, std::string& bytes);
