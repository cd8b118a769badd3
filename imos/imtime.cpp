// The system clock, sleeping and thread ids on POSIX.
#include "imos/imos_time.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<uint64_t (*)()> g_tickSource{nullptr};

uint16_t U16(uint64_t v) { return static_cast<uint16_t>(v); }
uint16_t Field(int v) { return static_cast<uint16_t>(v); }

template <class T>
T AtMost(T v, T hi) {
    return v > hi ? hi : v;
}

// Broken-down local time of seconds since 1970; the 1900-01-01 fallback when the platform gives
// none (or time_t cannot hold the value).
void LocalTime(ImDateTime& out, uint64_t seconds, unsigned milliseconds) {
    const time_t t = static_cast<time_t>(seconds);
    tm parts;
    if (static_cast<uint64_t>(t) != seconds || !localtime_r(&t, &parts)) {
        out = ImDateTime{1900, 1, 0, 0, 0, 0, 0};
        return;
    }
    out.wYear = Field(parts.tm_year + 1900);
    out.wMonth = Field(parts.tm_mon + 1);
    out.wDay = Field(parts.tm_mday);
    out.wHour = Field(parts.tm_hour);
    out.wMinute = Field(parts.tm_min);
    out.wSecond = Field(parts.tm_sec);
    out.wMilliseconds = U16(milliseconds);
}

uint64_t MonotonicMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

}  // namespace

void CImSysTime::GetNow(ImDateTime& out) const {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    LocalTime(out, static_cast<uint64_t>(now.tv_sec), static_cast<unsigned>(now.tv_nsec / 1000000));
}

uint64_t CImSysTime::GetNowNum() const {
    ImDateTime now;
    GetNow(now);
    return TimeToNum(now);
}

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

uint64_t CImSysTime::TimeToNum(const ImDateTime& t) const {
    // Bounded by 65535 in every field: at most about 6.6e17, well inside 64 bits.
    const uint64_t date = uint64_t{t.wYear} * 10000 + uint64_t{t.wMonth} * 100 + t.wDay;
    const uint64_t time = uint64_t{t.wHour} * 10000 + uint64_t{t.wMinute} * 100 + t.wSecond;
    return date * 1000000000u + time * 1000u + t.wMilliseconds;
}

int64_t CImSysTime::TimeToSec(ImDateTime t) const {
    tm parts{};
    parts.tm_year = (t.wYear < 1900 ? 1900 : AtMost<int>(t.wYear, 9999)) - 1900;
    parts.tm_mon = (t.wMonth == 0 ? 1 : AtMost<int>(t.wMonth, 12)) - 1;
    parts.tm_mday = t.wDay == 0 ? 1 : AtMost<int>(t.wDay, 31);
    parts.tm_hour = AtMost<int>(t.wHour, 23);
    parts.tm_min = AtMost<int>(t.wMinute, 59);
    parts.tm_sec = AtMost<int>(t.wSecond, 59);
    parts.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&parts));
}

void CImSysTime::SecToTime(ImDateTime& out, uint32_t seconds) const { LocalTime(out, seconds, 0); }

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
    const uint32_t tick = static_cast<uint32_t>(source ? source() : MonotonicMs());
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

void IMOS_Sleep(int milliseconds) {
    if (milliseconds <= 0) {
        sched_yield();
        return;
    }
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // Relative sleep, resumed with the remaining time when a signal interrupts it.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

unsigned long IMOS_GetCurThreadId() { return static_cast<unsigned long>(syscall(SYS_gettid)); }
