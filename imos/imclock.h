// The clock calls of imos/imtime.cpp (library only), one implementation per platform:
// imos/posix/imtime_posix.cpp and imos/win32/imtime_win32.cpp, which also define IMOS_Sleep and
// IMOS_GetCurThreadId.
#pragma once

#include "imobj/imdefs.h"
#include "imos/imos_time.h"

#include <cstdint>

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
