// The clock service: packed decimal forms, clamping and the tick rule over the platform's
// clock calls (imos/imclock.h).
#include "imos/imos_time.h"

#include "imos/imclock.h"

#include <atomic>

namespace {

// Null selects the monotonic clock.
std::atomic<uint64_t (*)()> g_tickSource{nullptr};

uint16_t U16(uint64_t v) { return static_cast<uint16_t>(v); }

template <class T>
T AtMost(T v, T hi) {
    return v > hi ? hi : v;
}

// The 1900-01-01 fallback when the platform gives no breakdown.
void NoTime(ImDateTime& out) { out = ImDateTime{1900, 1, 0, 0, 0, 0, 0}; }

}  // namespace

void CImSysTime::GetNow(ImDateTime& out) const {
    if (!ImClock_LocalNow(out))
        NoTime(out);
}

uint64_t CImSysTime::GetNowNum() const {
    ImDateTime now;
    GetNow(now);
    return TimeToNum(now);
}

// Splits the decimal form YYYYMMDDhhmmssmmm: 20240315093007250 gives d = 20240315 and t =
// 93007250, hence 09:30:07.250. Fields are not range-checked.
void CImSysTime::NumToTime(ImDateTime& out, uint64_t n) const {
    const uint64_t d = n / 1000000000u;
    const uint64_t t = n - d * 1000000000u;
    out.wYear = U16(d / 10000);
    out.wMonth = U16(d / 100 % 100);
    out.wDay = U16(d % 100);
    out.wHour = U16(t / 10000000);
    out.wMinute = U16(t / 100000 % 100);
    out.wSecond = U16(t / 1000 % 100);
    out.wMilliseconds = U16(t % 1000);
}

// The inverse of NumToTime while each field fits its decimal digits; a minute of 100 would carry
// into the hour. For valid dates, numeric order is chronological order within local time.
uint64_t CImSysTime::TimeToNum(const ImDateTime& t) const {
    // Bounded by 65535 in every field: at most about 6.6e17, well inside 64 bits.
    const uint64_t date = uint64_t{t.wYear} * 10000 + uint64_t{t.wMonth} * 100 + t.wDay;
    const uint64_t time = uint64_t{t.wHour} * 10000 + uint64_t{t.wMinute} * 100 + t.wSecond;
    return date * 1000000000u + time * 1000u + t.wMilliseconds;
}

int64_t CImSysTime::TimeToSec(ImDateTime t) const {
    ImDateTime clamped{};
    clamped.wYear = t.wYear < 1900 ? 1900 : AtMost<uint16_t>(t.wYear, 9999);
    clamped.wMonth = t.wMonth == 0 ? 1 : AtMost<uint16_t>(t.wMonth, 12);
    clamped.wDay = t.wDay == 0 ? 1 : AtMost<uint16_t>(t.wDay, 31);
    clamped.wHour = AtMost<uint16_t>(t.wHour, 23);
    clamped.wMinute = AtMost<uint16_t>(t.wMinute, 59);
    clamped.wSecond = AtMost<uint16_t>(t.wSecond, 59);
    return ImClock_LocalToSec(clamped);
}

void CImSysTime::SecToTime(ImDateTime& out, uint32_t seconds) const {
    if (!ImClock_LocalTime(out, seconds))
        NoTime(out);
}

// Milliseconds are dropped, since TimeToSec ignores them.
int64_t CImSysTime::NumToSec(uint64_t n) const {
    ImDateTime t;
    NumToTime(t, n);
    return TimeToSec(t);
}

uint64_t CImSysTime::SecToNum(uint32_t seconds) const {
    ImDateTime t;
    SecToTime(t, seconds);
    return TimeToNum(t);
}

uint32_t CImSysTime::GetTick() const {
    uint64_t (*source)() = g_tickSource.load(std::memory_order_relaxed);
    const uint32_t tick = static_cast<uint32_t>(source ? source() : ImClock_MonotonicMs());
    return tick ? tick : 1;
}

const IImTime& imTime() {
    // No state, so it needs no teardown; the function-local static keeps load order out of it.
    static const CImSysTime instance{};
    return instance;
}

void IMOS_SetTickSource(uint64_t (*source)()) {
    g_tickSource.store(source, std::memory_order_relaxed);
}
