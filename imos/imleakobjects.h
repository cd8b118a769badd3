// The leak report's object lines (library only): the object model's census installs a writer
// that the leak report at exit runs before it lists the tracked blocks, and the platform side
// of the census switch, read from the environment.
#pragma once

#include "imobj/imdefs.h"

// Writes the leak report's lines for leaked objects; runs inside the allocator lock at exit.
typedef void (*ImLeak_ObjectReport)();

// Installs the writer (null removes it).
IMOBJ_LOCAL void ImLeak_SetObjectReport(ImLeak_ObjectReport report);

// 1 when the environment variable name is set to anything but "" or "0", else 0.
IMOBJ_LOCAL int ImOs_EnvFlag(const char* name);
