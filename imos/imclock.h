// The clock calls of imos/imtime.cpp (library only), one implementation per platform:
// imos/posix/imtime_posix.cpp and imos/win32/imtime_win32.cpp, which also define IMOS_Sleep and
// IMOS_GetCurThreadId.
#pragma once

#include "imobj/imdefs.h"
#include "imos/imos_time.h"

#include <cstdint>
#include <ctime>

// The fields of a broken-down local time, shared by both platforms' conversions.
inline void ImClock_FromTm(const tm& parts, unsigned milliseconds, ImDateTime& out) {
    out.wYear = static_cast<uint16_t>(parts.tm_year + 1900);
    out.wMonth = static_cast<uint16_t>(parts.tm_mon + 1);
    out.wDay = static_cast<uint16_t>(parts.tm_mday);
    out.wHour = static_cast<uint16_t>(parts.tm_hour);
    out.wMinute = static_cast<uint16_t>(parts.tm_min);
    out.wSecond = static_cast<uint16_t>(parts.tm_sec);
    out.wMilliseconds = static_cast<uint16_t>(milliseconds);
}
// The broken-down form of t, daylight saving left for the platform to decide.
inline tm ImClock_ToTm(const ImDateTime& t) {
    tm parts{};
    parts.tm_year = t.wYear - 1900;
    parts.tm_mon = t.wMonth - 1;
    parts.tm_mday = t.wDay;
    parts.tm_hour = t.wHour;
    parts.tm_min = t.wMinute;
    parts.tm_sec = t.wSecond;
    parts.tm_isdst = -1;
    return parts;
}

// The local date and time now, with milliseconds; false when the platform gives none.
IMOBJ_LOCAL bool ImClock_LocalNow(ImDateTime& out);
// The local time of seconds since 1970 (milliseconds 0); false when the platform cannot break
// it down.
IMOBJ_LOCAL bool ImClock_LocalTime(ImDateTime& out, uint64_t seconds);
// Seconds since 1970 of a calendar time read as local time, its fields already in range
// (year 1900..9999, month 1..12, day 1..31, hour 0..23, minute and second 0..59); -1 when the
// platform cannot represent it.
IMOBJ_LOCAL int64_t ImClock_LocalToSec(const ImDateTime& t);
// Milliseconds of a monotonic clock (any origin, 64 bits).
IMOBJ_LOCAL uint64_t ImClock_MonotonicMs();
