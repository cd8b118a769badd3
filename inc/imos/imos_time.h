// Local time, the millisecond tick, diagnostic output and two thread helpers.
//
// ImDateTime is a broken-down local time with milliseconds (no day of week). Its packed decimal
// form is an unsigned 64-bit number whose decimal digits read YYYYMMDDhhmmssmmm.
//
// IImTime is the clock service; imTime() returns its one instance, which holds no state and lives
// for the whole process. Conversions never fail loudly: TimeToSec clamps its fields into a
// calendar time first and answers -1 when the platform cannot represent it; SecToTime answers
// 1900-01-01 00:00:00.000 when the platform gives no breakdown. GetTick is the monotonic clock
// in milliseconds, wrapping at 32 bits, and is never 0, so callers may keep 0 for "no time yet".
//
// CImOutput::Print sends UTF-8 text to the debug sink in wide pieces of at most 255 characters,
// and to standard output when the console flag is on. All printing is serialised by one
// process-wide lock, so the pieces of different messages never interleave. Text that does not
// convert is dropped silently.
#pragma once

#include "imobj/imdefs.h"

#include <cstdint>

// A broken-down local time with milliseconds.
struct ImDateTime {
    // The year, e.g. 2024.
    uint16_t wYear;
    uint16_t wMonth;         // 1-12
    uint16_t wDay;           // 1-31
    uint16_t wHour;          // 0-23
    uint16_t wMinute;        // 0-59
    uint16_t wSecond;        // 0-59
    uint16_t wMilliseconds;  // 0-999
};

// The clock service described above.
class IMOBJ_API IImTime {
public:
    // The local date and time now, with milliseconds.
    virtual void GetNow(ImDateTime& out) const = 0;
    // The packed decimal form of GetNow.
    virtual uint64_t GetNowNum() const = 0;
    // Unpacks a packed decimal time; fields too wide for 16 bits keep their low bits.
    virtual void NumToTime(ImDateTime& out, uint64_t n) const = 0;
    // The packed decimal form of t.
    virtual uint64_t TimeToNum(const ImDateTime& t) const = 0;
    // Seconds since 1970-01-01 UTC of t read as local time (daylight saving decided by the
    // platform). Fields are clamped: year 1900..9999, month and day 0 become 1, months above 12
    // become 12, days above 31 become 31, hours above 23 become 23, minutes and seconds above 59
    // become 59; milliseconds are ignored. -1 when the platform cannot represent the time.
    virtual int64_t TimeToSec(ImDateTime t) const = 0;
    // The local time of seconds since 1970, millisecond 0.
    virtual void SecToTime(ImDateTime& out, uint32_t seconds) const = 0;
    // TimeToSec of the unpacked n.
    virtual int64_t NumToSec(uint64_t n) const = 0;
    // The packed decimal form of SecToTime(seconds).
    virtual uint64_t SecToNum(uint32_t seconds) const = 0;
    // Milliseconds of the monotonic clock, wrapping at 32 bits; 0 is replaced by 1.
    virtual uint32_t GetTick() const = 0;

protected:
    ~IImTime() = default;
};

// The system clock.
class IMOBJ_API CImSysTime : public IImTime {
public:
    // The local date and time now, with milliseconds.
    void GetNow(ImDateTime& out) const override;
    // The packed decimal form of GetNow.
    uint64_t GetNowNum() const override;
    // Unpacks a packed decimal time; fields too wide for 16 bits keep their low bits.
    void NumToTime(ImDateTime& out, uint64_t n) const override;
    // The packed decimal form of t.
    uint64_t TimeToNum(const ImDateTime& t) const override;
    // Seconds since 1970-01-01 UTC of t read as local time, fields clamped as IImTime says; -1 when
    // the platform cannot represent it.
    int64_t TimeToSec(ImDateTime t) const override;
    // The local time of seconds since 1970, millisecond 0.
    void SecToTime(ImDateTime& out, uint32_t seconds) const override;
    // TimeToSec of the unpacked n.
    int64_t NumToSec(uint64_t n) const override;
    // The packed decimal form of SecToTime(seconds).
    uint64_t SecToNum(uint32_t seconds) const override;
    // Milliseconds of the monotonic clock, wrapping at 32 bits; 0 is replaced by 1.
    uint32_t GetTick() const override;
};

// The one clock instance, set up on first call and never destroyed.
IMOBJ_API const IImTime& imTime();

// Test hook: makes GetTick read source() instead of the monotonic clock (in milliseconds; the
// wrap to 32 bits and the 0 rule still apply). Null restores the monotonic clock.
IMOBJ_API void IMOS_SetTickSource(uint64_t (*source)());

// Diagnostic output, as described above.
class IMOBJ_API CImOutput {
public:
    // Prints UTF-8 text; null or empty text prints nothing.
    static void Print(const char* text);
    // Non-zero makes Print also write to standard output (as UTF-8); 0 after load.
    static void SetConsole(int on);
};

// Receives each piece of printed text in order: piece is terminated at piece[len], len <= 255.
typedef void (*IMOS_DebugSink)(const wchar_t* piece, int len);
// Installs the process-wide debug sink; null restores the default, which writes the pieces to
// standard error as UTF-8. The sink is called under the output lock and may print again.
IMOBJ_API void IMOS_SetDebugSink(IMOS_DebugSink sink);

// Suspends the calling thread for milliseconds; 0 or a negative time only yields.
IMOBJ_API void IMOS_Sleep(int milliseconds);
// The kernel's id of the calling thread.
IMOBJ_API unsigned long IMOS_GetCurThreadId();
