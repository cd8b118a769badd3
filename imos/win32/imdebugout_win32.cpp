// The debugger channel on Win32: OutputDebugStringW, which an attached debugger (or a vectored
// exception handler) receives.
#include "imos/imdebugout.h"

#include "imos/win32/imwin32.h"

void ImDebugOut_Write(const wchar_t* piece, int) { OutputDebugStringW(piece); }
