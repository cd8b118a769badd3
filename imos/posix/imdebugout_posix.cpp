// POSIX has no debugger channel: the default debug sink writes to standard error only.
#include "imos/imdebugout.h"

void ImDebugOut_Write(const wchar_t*, int) {}
