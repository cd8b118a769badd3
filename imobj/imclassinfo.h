// The class information that writers and enumerators give for a call by method number.
#pragma once

#include "imobj/_imobj.h"

// The method id of the class-information call.
enum : unsigned { IMCALL_CLASSINFO = 0xF0000100u };

// The value that the set-making module (4) makes from the two strings moduleName and
// className, in that order; a null handle while the module is absent.
IMOBJ_LOCAL CImObj ImObj_ClassInfo(const char* moduleName, const char* className);
