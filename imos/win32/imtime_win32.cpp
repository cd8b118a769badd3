// The clock, sleeping and thread ids on Win32: GetLocalTime, the C runtime's 64-bit local-time
// conversions (which decide daylight saving), GetTickCount64, Sleep and GetCurrentThreadId.
#include "imos/imclock.h"

#include "imos/win32/imwin32.h"

#include <ctime>

bool ImClock_LocalNow(ImDateTime& out) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    out.wYear = now.wYear;
    out.wMonth = now.wMonth;
    out.wDay = now.wDay;
    out.wHour = now.wHour;
    out.wMinute = now.wMinute;
    out.wSecond = now.wSecond;
    out.wMilliseconds = now.wMilliseconds;
    return true;
}

bool ImClock_LocalTime(ImDateTime& out, uint64_t seconds) {
    const __time64_t t = static_cast<__time64_t>(seconds);
    tm parts;
    if (static_cast<uint64_t>(t) != seconds || _localtime64_s(&parts, &t) != 0)
        return false;
    ImClock_FromTm(parts, 0, out);
    return true;
}

int64_t ImClock_LocalToSec(const ImDateTime& t) {
    tm parts = ImClock_ToTm(t);
    return static_cast<int64_t>(_mktime64(&parts));
}

uint64_t ImClock_MonotonicMs() { return GetTickCount64(); }

void IMOS_Sleep(int milliseconds) { Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0); }

unsigned long IMOS_GetCurThreadId() { return GetCurrentThreadId(); }
