// The platform's debugger channel (library only): imos/posix/imdebugout_posix.cpp and
// imos/win32/imdebugout_win32.cpp. The default debug sink of imos/imoutput.cpp hands each piece
// here before it writes it to standard error.
#pragma once

#include "imobj/imdefs.h"

// Sends one terminated piece (piece[len] == 0) to the debugger, where the platform has one.
IMOBJ_LOCAL void ImDebugOut_Write(const wchar_t* piece, int len);
