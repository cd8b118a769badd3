// The clock, sleeping and thread ids on POSIX: clock_gettime, localtime_r and mktime, the
// monotonic clock, clock_nanosleep and the kernel thread id.
#include "imos/imclock.h"

#include <cerrno>
#include <ctime>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Broken-down local time of seconds since 1970; false when time_t cannot hold the value or the
// platform gives no breakdown.
bool LocalTime(ImDateTime& out, uint64_t seconds, unsigned milliseconds) {
    const time_t t = static_cast<time_t>(seconds);
    tm parts;
    if (static_cast<uint64_t>(t) != seconds || !localtime_r(&t, &parts))
        return false;
    ImClock_FromTm(parts, milliseconds, out);
    return true;
}

}  // namespace

bool ImClock_LocalNow(ImDateTime& out) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return LocalTime(out, static_cast<uint64_t>(now.tv_sec),
                     static_cast<unsigned>(now.tv_nsec / 1000000));
}

bool ImClock_LocalTime(ImDateTime& out, uint64_t seconds) { return LocalTime(out, seconds, 0); }

int64_t ImClock_LocalToSec(const ImDateTime& t) {
    tm parts = ImClock_ToTm(t);
    return static_cast<int64_t>(mktime(&parts));
}

uint64_t ImClock_MonotonicMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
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
