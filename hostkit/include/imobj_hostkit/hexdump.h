// The kit's hex dump (module 7): bytes to hex text and back.
//
// ToHex(data, count) gives a string of lowercase hex pairs separated by single spaces
// ("de ad be ef"); no bytes (count <= 0 or null data) give a null handle. FromHex(value) reads
// the text of value (a string, or a buffer's bytes taken as text): an optional "0x" in front,
// then hex digits in either case with whitespace anywhere between them. It gives a byte buffer
// of the bytes read (made by the core library), or a null handle for text that holds no digit,
// an odd number of digits or any other character.
#pragma once

#include "imobj_hostkit/kitdefs.h"

#include <string>

class IMKIT_API CImKitHex final : public CImKitModule<IImHex2Str> {
public:
    CImObj FromHex(CImObj value) override;
    CImObj ToHex(const void* data, int count) override;
};

// The hex text of count bytes (empty for none).
IMKIT_API std::string ImKit_ToHex(const void* data, int count);
// The bytes that text spells; false (bytes untouched) for text that is not hex as described.
IMKIT_API bool ImKit_FromHex(const char* text, size_t length, std::string& bytes);
