// Text helpers shared by the kit's units: string views and escapes.
#pragma once

#include "imobj_hostkit/kitdefs.h"

#include <cstddef>
#include <string>

// Appends length bytes of text to out with \n \r \t \\ and \xNN (other control bytes and 0x7f)
// escaped; with quote set, '"' is escaped as \" too. Other bytes (UTF-8 included) pass unchanged.
IMKIT_API void ImKit_AppendEscaped(std::string& out, const char* text, size_t length, bool quote);

// text escaped as above, with quote set.
IMKIT_API std::string ImKit_Escape(const char* text, size_t length);

// The text of a string value: its characters up to its length (the shared empty string's view
// holds one 0 byte, its length is 0); {null, 0} for a value that holds no string. The view lives
// as long as the string does.
IMKIT_API IMPTR<char> ImKit_StrView(CImObj& value);
