// The kit's string formatter (module 6): printf-style expansion of a format text over values.
//
// Format(format, args) takes its values from args: the elements of a set (a value of kind
// IMOBJEXT_SET, read with AttrGet(0 .. AttrCount-1)), or args itself for any other value. The
// result is a string value (the empty string for empty text); a null handle when the text cannot
// be made: memory ran out (a scalar under %s whose text cannot be made counts too), or the text
// would be longer than a string holds (INT_MAX bytes). Nothing is thrown.
//
// Directives: %[flags][width][.precision][length]conversion
//   flags     any of - + space 0 #
//   width     digits; precision: "." and digits (at most 4096 each, see below)
//   length    h hh l ll z I64 (l and ll read 64 bits; the rest read as without them)
//   d i       signed decimal: 32-bit reading (GetInt); with l, ll, I64: 64-bit (GetInt64)
//   u x X o   unsigned: 32-bit reading (GetUint); with l, ll, I64: the full value (GetUint64)
//   c         the byte GetInt gives; a 0 byte prints nothing
//   s         a string's text; another value's ToStr text; a null handle prints nothing
//   p         the address (GetParam, or the object's address for an object) as lowercase hex
//             digits without a prefix: the library's own formats write "0x" before it
//   f F e E g G a A   the value as a double (GetFloat)
//   %%        one '%'
// Values are taken in order, one per directive except %%. A directive past the last value reads
// a null handle (0, or nothing for %s); values past the last directive are ignored. A directive
// that is not in the list above (an unknown conversion, '*' widths, a width or precision above
// 4096, a format ending inside a directive) is copied to the output as it stands and takes no
// value. The width bound keeps one directive's text small, not the output: a format that repeats
// "%4096d" asks for about 680 times its own length, up to the INT_MAX bound above.
#pragma once

#include "imobj_hostkit/kitdefs.h"

#include <string>

// The kit's string formatter (module 6), as described above.
class IMKIT_API CImKitFormatter final : public CImKitModule<IImStrFormat> {
public:
    // The expansion of format over args, as described above; null when the text cannot be made.
    CImObj Format(const char* format, CImObj args) override;
    // Format with args as the only value, even when it is a set.
    CImObj FormatOne(const char* format, CImObj value) override;
    // Formats as Format does, and also hands the text to out: a buffer writer gets it written
    // (Write at its position), a print sink gets it through PrintText. The text is the result;
    // when Format gives a null handle, out gets nothing.
    CImObj FormatTo(CImObj out, const char* format, CImObj args) override;
};

// The expansion of format over count values (values[i] null reads as a null handle), as text.
// A null format, and text that cannot be made (as for Format, or the host's heap refusing the
// copy), give "".
IMKIT_API std::string ImKit_FormatValues(const char* format, const CImObj* const* values,
                                         int count);
